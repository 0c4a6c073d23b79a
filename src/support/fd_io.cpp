/*
 * Loops over write(2), dropping the accepted bytes from the front of the view; empty data succeeds
 * without a system call.
 */
#include "support/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace tovra {

bool write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace tovra
