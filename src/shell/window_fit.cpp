/*
 * Caps width and height separately: 800x600 in a room of 1024x500 becomes 800x500.
 */
#include "shell/window_fit.h"

#include <algorithm>

namespace tovra::shell {

Size fit_within(Size wanted, Size room) {
    if (room.width <= 0 || room.height <= 0) return wanted;
    return {std::min(wanted.width, room.width), std::min(wanted.height, room.height)};
}

}  // namespace tovra::shell
