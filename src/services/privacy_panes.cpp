/*
 * Runs the macOS `open` program to bring up a privacy list in the settings application, and tells
 * from a path whether the program runs translocated. The pane name is checked first, then three
 * addresses go through `run_opener`, then up to two bundle ids, so a call makes four or five runs.
 * Each run is logged and reduced to an `Attempt`, and one success among them is enough for the
 * call to return true. No state is kept between calls.
 */
#include "services/privacy_panes.h"

#include <array>
#include <vector>
#include <format>

#include "services/system_backends.h"
#include "support/debug_format.h"
#include "support/file_ops.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::services {
namespace {

constexpr std::string_view log_target = "tovra_lib";

enum class Attempt { succeeded, failed };

// One run of the settings opener, logged with the three message shapes the
// caller gives: start failure, success, other exit.
struct OpenerMessages {
    // `std::vformat` checks these texts only at run time: one with more `{}` than the values
    // `run_opener` passes would throw `std::format_error`.
    std::string_view start_failed;  // {subject}, {error}
    std::string_view succeeded;     // {subject}
    std::string_view bad_status;    // {subject}, {code}
};

// Succeeds only when the program started and its status reports success; both other outcomes are
// logged as warnings and returned as failed, so the caller can go on to its next attempt.
// `subject` is only used in the log and must not point into `args`, which is moved away before the
// messages are built.
Attempt run_opener(platform::ProcessRunner& tools, std::vector<std::string> args, std::string_view subject,
                   const OpenerMessages& messages) {
    auto ran = tools.run({.program = "open", .args = std::move(args)});
    if (!ran) {
        const std::string error = os_error_text(ran.error());
        logging::log_warn(log_target, "{}", std::vformat(messages.start_failed, std::make_format_args(subject, error)));
        return Attempt::failed;
    }
    if (ran->status.success()) {
        logging::log_info(log_target, "{}", std::vformat(messages.succeeded, std::make_format_args(subject)));
        return Attempt::succeeded;
    }
    // The code is optional, so it is turned into text first; the named local also gives
    // `std::make_format_args` an lvalue to refer to.
    const std::string code = debug_optional(ran->status.code);
    logging::log_warn(log_target, "{}", std::vformat(messages.bad_status, std::make_format_args(subject, code)));
    return Attempt::failed;
}

constexpr OpenerMessages address_messages{
    "[Permissions] Failed to open macOS settings URL {}: {}",
    "[Permissions] Opened macOS settings URL {} successfully",
    "[Permissions] Failed to open macOS settings URL {}: status {}",
};

constexpr OpenerMessages bundle_messages{
    "[Permissions] Failed to open System Settings by bundle id {}: {}",
    "[Permissions] Opened System Settings by bundle id {} successfully",
    "[Permissions] Failed to open System Settings by bundle id {}: status {}",
};

}  // namespace

std::expected<bool, std::string> open_mac_privacy_pane(std::string_view pane, platform::ProcessRunner& settings_tools) {
    logging::log_info(log_target, "[Permissions] open_privacy_pane_requested pane={}", pane);
    if (pane != "Privacy_Microphone" && pane != "Privacy_Accessibility")
        return std::unexpected(std::format("Unsupported macOS privacy pane: {}", pane));

    const std::array addresses{
        std::format("x-apple.systemsettings:com.apple.preference.security?{}", pane),
        std::format("x-apple.systempreferences:com.apple.preference.security?{}", pane),
        std::string("x-apple.systemsettings:com.apple.SystemSettings.extension"),
    };
    // Every address is tried, also after one succeeded.
    bool any_address_opened = false;
    for (const auto& address : addresses)
        if (run_opener(settings_tools, {address}, address, address_messages) == Attempt::succeeded)
            any_address_opened = true;

    bool opened = false;
    // Tried even when an address opened, but stopped at the first success: if the first id works,
    // the second is never run.
    for (std::string_view bundle : {"com.apple.systempreferences", "com.apple.SystemSettings"}) {
        if (run_opener(settings_tools, {"-b", std::string(bundle)}, bundle, bundle_messages) == Attempt::succeeded) {
            opened = true;
            break;
        }
    }
    if (!opened && !any_address_opened) {
        logging::log_warn(log_target, "[Permissions] open_privacy_pane_failed pane={} all open commands failed", pane);
        return std::unexpected(std::string("Failed to open macOS System Settings"));
    }
    logging::log_info(log_target, "[Permissions] open_privacy_pane_completed pane={}", pane);
    return true;
}

std::expected<bool, std::string> open_mac_privacy_pane(std::string_view pane) {
    return open_mac_privacy_pane(pane, system_settings_tools());
}

bool is_translocated_path(const std::filesystem::path& executable) {
    // The match is case-sensitive and may lie anywhere in the path, so a folder such as
    // "/private/var/folders/x/AppTranslocation/y/d" is enough. The lossy conversion lets a path
    // that is not valid UTF-8 be searched too.
    return utf8_lossy(executable.native()).find("AppTranslocation") != std::string::npos;
}

bool check_app_translocation() {
    auto executable = current_executable_path();
    return executable && is_translocated_path(*executable);
}

}  // namespace tovra::services
