#pragma once
// The desktop services the dictation road uses, added to the managed
// objects once the shell exists: the clipboard, synthetic keys, the key
// tap, global shortcuts and the accessibility answer.

#include <functional>
#include <memory>

#include "app_handle/managed_state.h"
#include "platform/global_shortcuts.h"
#include "shell/host.h"

namespace tovra::app {

// The one registry of system-wide keys, for the native shortcuts and the
// pages' alike; its handlers run through post_to_main.
std::shared_ptr<platform::GlobalShortcuts> make_global_shortcuts(
    std::function<void(std::function<void()>)> post_to_main);

void manage_platform_services(ManagedState& state, shell::Host& shell,
                              std::shared_ptr<platform::GlobalShortcuts> global_shortcuts);

}  // namespace tovra::app
