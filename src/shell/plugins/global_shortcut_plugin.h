#pragma once
// The pages' system-wide shortcuts ("plugin:global-shortcut|register" and
// the rest) on the same key-grab backend as the native shortcuts, so that
// the two never grab one key twice: the backend refuses a key already held.
//
// A page may drop only what a page registered, and `is_registered` answers
// for those alone; the native toggle and push-to-talk keys stay out of its
// reach. Each press and release reaches the window that registered the key
// as the event `global_shortcut_event` with the payload
// {shortcut, id, state: "Pressed" | "Released"}, where `shortcut` is the
// text the page registered and `id` the page's `handler` argument (or null).

#include <memory>
#include <string_view>

#include "platform/global_shortcuts.h"
#include "shell/plugins.h"

namespace tovra::shell {

inline constexpr std::string_view global_shortcut_event = "tovra://global-shortcut";

// Without a backend every command fails with "global shortcuts are not
// available".
void register_global_shortcut_plugin(PluginRegistry& registry, std::shared_ptr<platform::GlobalShortcuts> backend);

}  // namespace tovra::shell
