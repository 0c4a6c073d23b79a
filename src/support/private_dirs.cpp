/*
 * Creates folders with mode 0700 and reports a failure as its errno value. One function builds the
 * missing part of a path by recursing up to an ancestor that exists; the other runs it first and
 * then strips group and other permissions from the final folder alone.
 */
#include "support/private_dirs.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "support/unique_fd.h"

namespace tovra {

std::expected<void, int> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    if (::mkdir(dir.c_str(), 0700) == 0) return {};
    // Saved at once, because the calls below may overwrite errno.
    int error = errno;
    // ENOENT means an ancestor is missing, so the parent is made first and this folder tried
    // again.
    if (error == ENOENT && dir.has_relative_path() && dir.parent_path() != dir) {
        if (auto parent = create_private_dirs(dir.parent_path()); !parent) return parent;
        if (::mkdir(dir.c_str(), 0700) == 0) return {};
        error = errno;
    }
    // A folder that already exists fails mkdir with EEXIST, also when another process made it in
    // between; finding a folder here turns that into success.
    struct stat status {};
    if (::stat(dir.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return {};
    return std::unexpected(error);
}

std::expected<void, int> make_private_dir(const std::filesystem::path& dir) {
    if (auto created = create_private_dirs(dir); !created) return created;
    // Through a descriptor, so that the folder checked is the one changed.
    UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return std::unexpected(errno);
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return std::unexpected(errno);
    const mode_t mode = status.st_mode & 07777;
    // For example 0755 becomes 0700; a folder already at 0700 needs no change.
    if ((mode & 077) != 0 && ::fchmod(folder.get(), mode & ~mode_t{077}) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace tovra
