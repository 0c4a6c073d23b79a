#pragma once
// Programs started with posix_spawnp and waited for with waitpid.

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <set>

#include "platform/process_runner.h"

namespace tovra::platform {

class PosixProcessRunner final : public ProcessRunner {
public:
    std::expected<ProcessOutput, int> run(const ProcessRequest& request) override;
    std::expected<std::int32_t, int> spawn(const std::string& program, const std::vector<std::string>& args) override;
    std::expected<void, int> interrupt(std::int32_t pid) override;

    // The spawned children not reaped yet. Shared with the threads that
    // reap them, which may outlive the runner.
    struct Children {
        std::mutex mutex;
        std::set<pid_t> pids;
    };

private:
    std::shared_ptr<Children> children_ = std::make_shared<Children>();
};

}  // namespace tovra::platform
