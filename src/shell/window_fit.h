#pragma once
// The sizes a page asks of its window, kept within the room its monitor
// offers, so that no part of a window (or of its page) lies off the screen.

#include "shell/app_config.h"

namespace tovra::shell {

// `wanted` with each side at most that of `room`; a room without extent
// (not known) leaves it as it is.
Size fit_within(Size wanted, Size room);

}  // namespace tovra::shell
