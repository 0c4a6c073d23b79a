#pragma once
// Records every program it is asked to start and answers from a script:
// each start takes the next scripted outcome; once the script is used up,
// the fallback outcome answers.

#include <cstdint>
#include <deque>
#include <expected>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/process_runner.h"

namespace tovra::platform {

class FakeProcessRunner final : public ProcessRunner {
public:
    // An outcome: what the program printed and how it ended, or the errno
    // of a start failure.
    using Outcome = std::expected<ProcessOutput, int>;

    static Outcome exits(int code, std::string stdout_bytes = {}, std::string stderr_bytes = {});
    static Outcome killed_by(int signal);
    static Outcome fails_to_start(int error);

    explicit FakeProcessRunner(std::deque<Outcome> script = {}, Outcome fallback = exits(0));

    std::expected<ProcessOutput, int> run(const ProcessRequest& request) override;
    // Answers with the next process id (from 4000 up) unless the next
    // scripted outcome is a start failure.
    std::expected<std::int32_t, int> spawn(const std::string& program, const std::vector<std::string>& args) override;
    // Succeeds for the ids it spawned, which are then gone; ESRCH otherwise.
    std::expected<void, int> interrupt(std::int32_t pid) override;

    // Every start asked for, runs and spawns alike (spawns with inherited
    // streams), in order.
    std::vector<ProcessRequest> requests() const;

private:
    Outcome next_outcome();

    mutable std::mutex mutex_;
    std::deque<Outcome> script_;
    Outcome fallback_;
    std::vector<ProcessRequest> requests_;
    std::int32_t next_pid_ = 4000;
    std::set<std::int32_t> running_;
};

}  // namespace tovra::platform
