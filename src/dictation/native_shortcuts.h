#pragma once
// The toggle and push-to-talk shortcuts of the settings, registered
// system-wide so that they work while another application is in front.
// The toggle shortcut starts or stops a background recording on press;
// push-to-talk records while held. Their recordings take the routed roads
// of background recording, so a stopped one is transcribed like a
// dictation and the status does not stay at "Transcribing".

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app_handle/app_handle.h"
#include "platform/global_shortcuts.h"
#include "support/guarded.h"
#include "support/json/record.h"

namespace tovra::dictation {

// Managed object: the accelerators this module registered, the only
// record of what must be unregistered.
struct NativeShortcutList {
    std::vector<std::string> accelerators;
};
using NativeShortcutManager = Guarded<NativeShortcutList>;

struct RegisteredShortcut {
    std::string commandId;
    std::string accelerator;
    bool operator==(const RegisteredShortcut&) const = default;
};

struct FailedShortcut {
    std::string commandId;
    std::string accelerator;
    std::string reason;
    bool operator==(const FailedShortcut&) const = default;
};

struct ShortcutReloadResult {
    std::vector<RegisteredShortcut> registered;
    std::vector<FailedShortcut> failed;
    bool operator==(const ShortcutReloadResult&) const = default;
};

// What the shortcuts do; the routed background-recording roads, or a
// test's recorder.
struct ShortcutActions {
    std::function<std::expected<void, std::string>(app::AppHandle)> toggle;
    std::function<std::expected<void, std::string>(app::AppHandle)> push_to_talk_start;
    // A recording it stopped is dropped here; the road itself delivers it.
    std::function<std::expected<void, std::string>(app::AppHandle)> push_to_talk_stop;
};
ShortcutActions routed_shortcut_actions();

// Drops this module's registrations, reads the runtime configuration and
// registers its toggle and push-to-talk accelerators afresh.
std::expected<ShortcutReloadResult, std::string> reload_native_global_shortcuts(app::AppHandle app);
std::expected<ShortcutReloadResult, std::string> reload_native_global_shortcuts(app::AppHandle app,
                                                                                const ShortcutActions& actions);

// Unregisters every accelerator this module registered; single failures are
// logged and skipped.
std::expected<void, std::string> unregister_native_global_shortcuts_for_app(app::AppHandle app);

std::expected<void, std::string> register_toggle_shortcut(app::AppHandle app, const std::string& accelerator,
                                                          const ShortcutActions& actions);
std::expected<void, std::string> register_push_to_talk_shortcut(app::AppHandle app, const std::string& accelerator,
                                                                const ShortcutActions& actions);

void on_toggle_shortcut(app::AppHandle app, const ShortcutActions& actions, std::string_view accelerator,
                        platform::ShortcutState state);
void on_push_to_talk_shortcut(app::AppHandle app, const ShortcutActions& actions, std::string_view accelerator,
                              platform::ShortcutState state);

}  // namespace tovra::dictation

template <>
struct tovra::json::RecordTraits<tovra::dictation::RegisteredShortcut> {
    using T = tovra::dictation::RegisteredShortcut;
    static constexpr std::string_view name = "RegisteredShortcut";
    static constexpr auto fields = std::tuple{
        json::field("commandId", &T::commandId),
        json::field("accelerator", &T::accelerator),
    };
};

template <>
struct tovra::json::RecordTraits<tovra::dictation::FailedShortcut> {
    using T = tovra::dictation::FailedShortcut;
    static constexpr std::string_view name = "FailedShortcut";
    static constexpr auto fields = std::tuple{
        json::field("commandId", &T::commandId),
        json::field("accelerator", &T::accelerator),
        json::field("reason", &T::reason),
    };
};

template <>
struct tovra::json::RecordTraits<tovra::dictation::ShortcutReloadResult> {
    using T = tovra::dictation::ShortcutReloadResult;
    static constexpr std::string_view name = "ShortcutReloadResult";
    static constexpr auto fields = std::tuple{
        json::field("registered", &T::registered),
        json::field("failed", &T::failed),
    };
};
