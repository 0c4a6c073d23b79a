#pragma once
// The desktop services the dictation road uses, added to the managed
// objects once the shell exists: the clipboard, synthetic keys, the key
// tap, global shortcuts and the accessibility answer.

#include "app_handle/managed_state.h"
#include "shell/host.h"

namespace tovra::app {

void manage_platform_services(ManagedState& state, shell::Host& shell);

}  // namespace tovra::app
