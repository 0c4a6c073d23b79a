#include "app/shell_plugins.h"

#include <cstdio>
#include <expected>
#include <memory>

#include "platform/linux/self_exec.h"
#include "services/system_backends.h"
#include "services/xdg_autostart.h"
#include "shell/gtk_system_clipboard.h"
#include "shell/plugins/autostart_plugin.h"
#include "shell/plugins/macos_permissions_plugin.h"
#include "support/logging/logging.h"

namespace tovra::app {
namespace {

constexpr std::string_view log_target = "tovra_lib";

// Where this user's configuration folder or this executable cannot be
// found, every start-at-login command gives the reason.
class UnavailableAutostart final : public platform::Autostart {
public:
    explicit UnavailableAutostart(std::string reason) : reason_(std::move(reason)) {}
    std::expected<bool, std::string> is_enabled() override { return std::unexpected(reason_); }
    std::expected<void, std::string> enable() override { return std::unexpected(reason_); }
    std::expected<void, std::string> disable() override { return std::unexpected(reason_); }

private:
    std::string reason_;
};

std::unique_ptr<platform::Autostart> this_programs_autostart(const std::string& product_name) {
    auto autostart = services::XdgAutostart::for_this_program(product_name);
    if (!autostart) return std::make_unique<UnavailableAutostart>(autostart.error());
    return std::make_unique<services::XdgAutostart>(std::move(*autostart));
}

}  // namespace

void add_app_plugins(shell::PluginRegistry& registry, const std::string& product_name, recorder::AppData& recorder,
                     shell::ProcessEnd& process_end) {
    // Lives as long as the process, like the registry that holds it.
    shell::register_autostart_plugin(registry, *this_programs_autostart(product_name).release());
    shell::register_process_plugin(registry, process_end);
    shell::register_macos_permissions_plugin(
        registry, services::system_accessibility_trust(), [&recorder]() -> std::expected<bool, std::string> {
            return recorder::enumerate_recording_devices(recorder).transform(
                [](const std::vector<std::string>& devices) { return !devices.empty(); });
        });
}

int end_of_process(recorder::AppData& recorder, const shell::ProcessEnd& process_end, int code) {
    recorder::finish_at_exit(recorder);
    // What the user last got from us (a restored copy, a transcript) stays
    // on the clipboard when a clipboard manager runs.
    shell::hand_clipboard_to_manager();
    if (!process_end.restart_requested()) return code;
    logging::log_info(log_target, "[Process] restarting");
    std::fflush(nullptr);
    auto arguments = platform::own_arguments();
    const std::string failure = arguments ? platform::execute_self(*arguments) : arguments.error();
    logging::log_error(log_target, "[Process] restart failed: {}", failure);
    return 1;
}

}  // namespace tovra::app
