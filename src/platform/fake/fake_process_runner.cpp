/*
 * Answers requests to start programs from a queue of outcomes and starts none. Runs and spawns are
 * logged and then draw from the same queue, so the order of the calls decides which gets which
 * outcome. One mutex guards the log, the queue and the process ids.
 */
#include "platform/fake/fake_process_runner.h"

#include <cerrno>
#include <utility>

namespace tovra::platform {

FakeProcessRunner::Outcome FakeProcessRunner::exits(int code, std::string stdout_bytes, std::string stderr_bytes) {
    return ProcessOutput{{code, std::nullopt}, std::move(stdout_bytes), std::move(stderr_bytes)};
}

FakeProcessRunner::Outcome FakeProcessRunner::killed_by(int signal) {
    return ProcessOutput{{std::nullopt, signal}, {}, {}};
}

FakeProcessRunner::Outcome FakeProcessRunner::fails_to_start(int error) { return std::unexpected(error); }

FakeProcessRunner::FakeProcessRunner(std::deque<Outcome> script, Outcome fallback)
    : script_(std::move(script)), fallback_(std::move(fallback)) {}

// The caller must hold the mutex. The fallback is copied, not used up, so it can answer any number
// of times.
FakeProcessRunner::Outcome FakeProcessRunner::next_outcome() {
    if (script_.empty()) return fallback_;
    Outcome outcome = std::move(script_.front());
    script_.pop_front();
    return outcome;
}

std::expected<ProcessOutput, int> FakeProcessRunner::run(const ProcessRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    return next_outcome();
}

std::expected<std::int32_t, int> FakeProcessRunner::spawn(const std::string& program,
                                                          const std::vector<std::string>& args) {
    std::lock_guard lock(mutex_);
    requests_.push_back({program, args, Stdio::inherit, Stdio::inherit});
    Outcome outcome = next_outcome();
    // Only a start failure matters to a spawn; a scripted exit code, signal or output is used up
    // and dropped. A failure takes no id, so successful spawns get 4000, 4001 and so on.
    if (!outcome) return std::unexpected(outcome.error());
    running_.insert(next_pid_);
    return next_pid_++;
}

std::expected<void, int> FakeProcessRunner::interrupt(std::int32_t pid) {
    std::lock_guard lock(mutex_);
    // Erasing the id makes a second interrupt of it fail.
    if (running_.erase(pid) == 0) return std::unexpected(ESRCH);
    return {};
}

std::vector<ProcessRequest> FakeProcessRunner::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace tovra::platform
