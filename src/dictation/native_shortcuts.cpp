/*
 * Binds the configured toggle and push-to-talk accelerators to dictation actions through the
 * global shortcut service. A reload locks the manager, releases the accelerators it lists, reads
 * the configuration from disk and registers what it finds there, recording each success in the
 * manager's list for the next release. Key events then reach the handlers, which call the actions
 * captured at registration and log failures. The actions are passed in as a set of functions, so
 * the same path serves the routed actions or any others.
 */
#include "dictation/native_shortcuts.h"

#include <format>
#include <optional>
#include <utility>

#include "core/runtime_config.h"
#include "dictation/dictation_manager.h"
#include "platform/accelerator.h"
#include "support/logging/logging.h"
#include "support/utf8.h"

namespace tovra::dictation {
namespace {

constexpr std::string_view log_target = "tovra_lib::native_shortcuts";

std::string lock_failure(std::string_view why) { return std::format("Failed to lock native shortcut manager: {}", why); }

// Runs the shortcut policy check before the service sees the accelerator, so a refused combination
// is not registered. Errors come back without a prefix; the callers add which shortcut failed.
std::expected<void, std::string> register_with(app::AppHandle app, const std::string& accelerator,
                                               platform::ShortcutHandler handler) {
    // A text the parser refuses is the backend's to report, as it always was.
    if (const auto parsed = platform::parse_accelerator(accelerator))
        if (auto allowed = platform::check_global_shortcut(accelerator, *parsed); !allowed) return allowed;
    const auto shortcuts = app.try_state<platform::GlobalShortcuts>();
    if (!shortcuts) return std::unexpected(std::string("no global shortcut service is available"));
    return shortcuts->register_shortcut(accelerator, std::move(handler));
}

// Lets go of every accelerator in the list and empties it; single failures
// are logged and skipped. Called with the manager locked.
void drop_all(app::AppHandle app, std::vector<std::string>& accelerators) {
    // With no service present, each accelerator is logged as a failure and the list still ends up
    // empty.
    const auto shortcuts = app.try_state<platform::GlobalShortcuts>();
    for (const auto& accelerator : std::exchange(accelerators, {})) {
        auto removed = shortcuts ? shortcuts->unregister(accelerator)
                                 : std::unexpected(std::string("no global shortcut service is available"));
        if (!removed)
            logging::log_warn(log_target, "[NativeShortcuts] failed to unregister native shortcut {}: {}", accelerator,
                              removed.error());
    }
}

}  // namespace

ShortcutActions routed_shortcut_actions() {
    return {
        .toggle = toggle_native_dictation_for_app,
        .push_to_talk_start = start_routed_dictation,
        .push_to_talk_stop = [](app::AppHandle app) -> std::expected<void, std::string> {
            // Whatever a successful stop returns is dropped here, because the action reports only
            // success or an error text.
            if (auto stopped = stop_routed_dictation(app); !stopped) return std::unexpected(stopped.error());
            return {};
        },
    };
}

std::expected<void, std::string> register_toggle_shortcut(app::AppHandle app, const std::string& accelerator,
                                                          const ShortcutActions& actions) {
    // The handler outlives this call, so it captures the handle and the actions by value; a
    // reference to actions would dangle once the caller returns.
    auto registered = register_with(app, accelerator,
                                    [app, actions](std::string_view shortcut, platform::ShortcutState state) {
                                        on_toggle_shortcut(app, actions, shortcut, state);
                                    });
    if (!registered)
        return std::unexpected(std::format("Failed to register native toggle shortcut: {}", registered.error()));
    return {};
}

std::expected<void, std::string> register_push_to_talk_shortcut(app::AppHandle app, const std::string& accelerator,
                                                                const ShortcutActions& actions) {
    auto registered = register_with(app, accelerator,
                                    [app, actions](std::string_view shortcut, platform::ShortcutState state) {
                                        on_push_to_talk_shortcut(app, actions, shortcut, state);
                                    });
    if (!registered)
        return std::unexpected(
            std::format("Failed to register native push-to-talk shortcut: {}", registered.error()));
    return {};
}

void on_toggle_shortcut(app::AppHandle app, const ShortcutActions& actions, std::string_view,
                        platform::ShortcutState state) {
    // Only the press toggles. Acting on the release as well would end a recording with the same
    // keystroke that began it.
    if (state != platform::ShortcutState::pressed) return;
    if (auto toggled = actions.toggle(app); !toggled)
        logging::log_warn(log_target, "[NativeShortcuts] toggle failed: {}", toggled.error());
}

void on_push_to_talk_shortcut(app::AppHandle app, const ShortcutActions& actions, std::string_view,
                              platform::ShortcutState state) {
    // Any state other than pressed counts as the release, so holding the keys records and letting
    // go stops. A failed start does not suppress the later stop.
    if (state == platform::ShortcutState::pressed) {
        if (auto started = actions.push_to_talk_start(app); !started)
            logging::log_warn(log_target, "[NativeShortcuts] push-to-talk start failed: {}", started.error());
    } else if (auto stopped = actions.push_to_talk_stop(app); !stopped) {
        logging::log_warn(log_target, "[NativeShortcuts] push-to-talk stop failed: {}", stopped.error());
    }
}

std::expected<void, std::string> unregister_native_global_shortcuts_for_app(app::AppHandle app) {
    const auto manager = app.try_state<NativeShortcutManager>();
    if (!manager) return std::unexpected(lock_failure("the manager is not managed"));
    // The lock object lives to the end of the function, so no reload can add to the list while it
    // is being emptied.
    auto list = manager->lock();
    if (!list) return std::unexpected(lock_failure(list.error().message()));
    drop_all(app, (*list)->accelerators);
    return {};
}

// The manager stays locked from the first release to the last record:
// reloads asked for at once (the page's debounced sync and a shortcut
// change) run one after the other, and the list always names exactly the
// keys this module holds, never one the pages registered on the same
// backend.
std::expected<ShortcutReloadResult, std::string> reload_native_global_shortcuts(app::AppHandle app,
                                                                                const ShortcutActions& actions) {
    const auto manager = app.try_state<NativeShortcutManager>();
    if (!manager) return std::unexpected(lock_failure("the manager is not managed"));
    auto list = manager->lock();
    if (!list) return std::unexpected(lock_failure(list.error().message()));
    // Released before the configuration is read, so the old keys are off even when the read then
    // fails or finds nothing. It also frees an unchanged accelerator to be registered again below.
    drop_all(app, (*list)->accelerators);

    auto config = core::read_runtime_config_from_disk();
    if (!config) return std::unexpected(config.error());
    // A configuration that does not exist yet is a successful reload with one entry under failed,
    // whereas a read error fails the whole call.
    if (!*config)
        return ShortcutReloadResult{
            .registered = {},
            .failed = {{.commandId = "runtimeConfig", .accelerator = "", .reason = "Runtime config is not available yet"}},
        };

    ShortcutReloadResult result;
    const auto register_one = [&](std::string_view command_id, const std::optional<std::string>& configured,
                                  auto register_function) {
        if (!configured) return;
        // Surrounding white space is removed before use, so " F5 " registers as "F5". An unset or
        // blank setting means no shortcut and appears in neither result list.
        const std::string accelerator(trim_white_space(*configured));
        if (accelerator.empty()) return;
        // One refused shortcut does not stop the other. If the toggle registers and push-to-talk
        // is refused, the call still succeeds with one entry in each list, and only the toggle is
        // recorded for the next release.
        if (auto registered = register_function(app, accelerator, actions); registered) {
            result.registered.push_back({std::string(command_id), accelerator});
            (*list)->accelerators.push_back(accelerator);
        } else {
            result.failed.push_back({std::string(command_id), accelerator, registered.error()});
        }
    };
    const auto& shortcuts = (*config)->shortcuts;
    // The command ids go into the result so that the caller can match each outcome to its setting.
    register_one("toggleManualRecording", shortcuts.toggleManualRecording, register_toggle_shortcut);
    register_one("pushToTalk", shortcuts.pushToTalk, register_push_to_talk_shortcut);
    return result;
}

// The variant for normal use, bound to the routed actions.
std::expected<ShortcutReloadResult, std::string> reload_native_global_shortcuts(app::AppHandle app) {
    return reload_native_global_shortcuts(app, routed_shortcut_actions());
}

}  // namespace tovra::dictation
