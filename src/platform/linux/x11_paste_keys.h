#pragma once
// Which keys paste into the X window that has the keyboard focus. Terminal
// emulators take Control+V as a control character, so they are recognised
// by the WM_CLASS of the focused window's top-level client.

#include <optional>
#include <string>

#include "platform/keyboard.h"

namespace tovra::platform {

// The paste keys of the focused window on the display (no name: $DISPLAY).
// With the focus following the pointer, the window under the pointer.
// The standard keys when the display, the focus or its class cannot be read.
PasteKeys x11_paste_keys_for_focus(const std::optional<std::string>& display_name);

}  // namespace tovra::platform
