#include "support/private_dirs.h"

#include <sys/stat.h>

#include <cerrno>

namespace tovra {

std::expected<void, int> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    int error = errno;
    if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
        if (auto parent = create_private_dirs(dir.parent_path()); !parent) return parent;
        if (::mkdir(dir.c_str(), 0700) == 0) return {};
        error = errno;
    }
    struct stat status {};
    if (::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    return std::unexpected(error);
}

}  // namespace tovra
