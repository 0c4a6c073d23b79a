#pragma once
// Programs started with posix_spawnp and waited for with waitpid.

#include "platform/process_runner.h"

namespace tovra::platform {

class PosixProcessRunner final : public ProcessRunner {
public:
    std::expected<ProcessOutput, int> run(const ProcessRequest& request) override;
    std::expected<std::int32_t, int> spawn(const std::string& program, const std::vector<std::string>& args) override;
};

}  // namespace tovra::platform
