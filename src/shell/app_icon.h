#pragma once
// The 32 x 32 application icon (PNG), shared by the windows and the tray.

#include <span>

namespace tovra::shell {

std::span<const unsigned char> app_icon_png();

}  // namespace tovra::shell
