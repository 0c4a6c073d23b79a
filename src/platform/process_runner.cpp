/*
 * Puts a program's exit status into words and gives runners a default interrupt() that refuses
 * every process id.
 */
#include "platform/process_runner.h"

#include <string.h>

#include <cerrno>
#include <format>

namespace tovra::platform {

std::string describe_exit_status(const ExitStatus& status, bool core_dumped) {
    if (status.code) return std::format("exit status: {}", *status.code);
    if (!status.signal) return "unknown status";
    std::string text = std::format("signal: {}", *status.signal);
    // The abbreviation comes without its SIG prefix, and is null for a number that has no name.
    if (const char* name = ::sigabbrev_np(*status.signal)) text += std::format(" (SIG{})", name);
    if (core_dumped) text += " (core dumped)";
    return text;
}

std::expected<void, int> ProcessRunner::interrupt(std::int32_t) { return std::unexpected(ESRCH); }

}  // namespace tovra::platform
