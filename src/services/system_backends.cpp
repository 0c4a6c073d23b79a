/*
 * Gives the services one shared instance of each backend, held in a function-local static that is
 * built on the first call. Callers get references and do not own what they refer to.
 */
#include "services/system_backends.h"

#include <cerrno>

#include "platform/linux/posix_process_runner.h"
#include "platform/linux/x11_accessibility_trust.h"

namespace tovra::services {
namespace {

// Answers both kinds of start with ENOENT, the error of a program that does not exist, so callers
// need no separate case for this platform.
class AbsentSettingsTools final : public platform::ProcessRunner {
public:
    std::expected<platform::ProcessOutput, int> run(const platform::ProcessRequest&) override {
        return std::unexpected(ENOENT);
    }
    std::expected<std::int32_t, int> spawn(const std::string&, const std::vector<std::string>&) override {
        return std::unexpected(ENOENT);
    }
};

}  // namespace

platform::AccessibilityTrust& system_accessibility_trust() {
    static platform::X11AccessibilityTrust trust;
    return trust;
}

platform::ProcessRunner& system_process_runner() {
    static platform::PosixProcessRunner runner;
    return runner;
}

platform::ProcessRunner& system_settings_tools() {
    static AbsentSettingsTools tools;
    return tools;
}

// The match is exact: "/usr/bin/open" is not caught.
bool is_settings_opener(std::string_view program) { return program == "open"; }

}  // namespace tovra::services
