/*
 * Deletes leftover files by two different tests. In the data and notes folders a file goes when
 * its name marks it as a replace temporary of a wanted target and its modification time is old
 * enough; below the models folder age plays no part, and a free file lock decides instead. Folders
 * that cannot be opened and files that cannot be checked or removed are passed over without an
 * error, so the result counts successful unlinks alone.
 */
#include "services/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string_view>
#include <system_error>

#include "services/markdown_store.h"
#include "support/file_ops.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// The cast lets the sum of seconds and nanoseconds fit a system clock whose ticks are coarser than
// a nanosecond.
Clock::time_point modified_at(const struct stat& status) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(status.st_mtim.tv_sec) +
                                                                         std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

// Removes the folder's replace temporaries whose target `wanted` accepts and
// that have not changed since `before`.
std::size_t remove_replace_temporaries(const fs::path& folder, const std::function<bool(std::string_view)>& wanted,
                                       Clock::time_point before) {
    UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) return 0;
    // closedir closes the descriptor given to fdopendir, so the stream gets a duplicate and dir_fd
    // stays open for the calls relative to the folder.
    DIR* dir = ::fdopendir(::dup(dir_fd.get()));
    if (dir == nullptr) return 0;
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const auto target = replaced_file_of_temporary(entry->d_name);
        if (!target || !wanted(*target)) continue;
        struct stat status {};
        // Looking names up through dir_fd keeps the check and the removal in the folder that was
        // listed, even if its path is renamed meanwhile. A symbolic link is judged as itself and
        // skipped.
        if (::fstatat(dir_fd.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            continue;
        // With a run at 12:00 the limit is 11:50: a file changed at 11:50 sharp goes, one changed
        // at 11:51 stays.
        if (modified_at(status) > before) continue;
        if (::unlinkat(dir_fd.get(), entry->d_name, 0) == 0) ++removed;
    }
    ::closedir(dir);
    return removed;
}

// Something must stand between the leading dot and the ending: ".a.part" has 7 characters and
// passes, "..part" has 6 and does not.
bool is_partial_download_name(std::string_view name) {
    return name.size() > std::string_view("..part").size() && name.front() == '.' && name.ends_with(".part");
}

// A partial file goes only when no download holds its lock, and only the
// file that still bears the name.
bool remove_unlocked(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting on a FIFO of that name, and O_NOFOLLOW makes it fail
    // on a symbolic link.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return false;
    struct stat held {}, named {};
    if (::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return false;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // Between the open and the lock the name may have been renamed away or given to a new file.
    // Device and inode must match the locked file, or the unlink would hit a file whose lock was
    // never tested.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) return false;
    return ::unlink(path.c_str()) == 0;
}

std::size_t remove_partial_downloads(const fs::path& models_dir) {
    std::size_t removed = 0;
    std::error_code error;
    // Symbolic links to folders are not followed.
    fs::recursive_directory_iterator walk(models_dir, fs::directory_options::skip_permission_denied, error);
    // A models folder that is missing sets the error at construction, so the loop never starts. A
    // later error ends the walk, and the files already removed still count.
    for (const fs::recursive_directory_iterator end; !error && walk != end; walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        std::error_code type_error;
        // is_regular_file follows links, so a link to a regular file has to be ruled out
        // separately.
        if (!entry.is_regular_file(type_error) || entry.is_symlink(type_error)) continue;
        if (is_partial_download_name(entry.path().filename().native()) && remove_unlocked(entry.path())) ++removed;
    }
    return removed;
}

}  // namespace

std::size_t remove_stale_temporaries(const StaleTemporaryFolders& folders, Clock::time_point now) {
    const Clock::time_point before = now - stale_temporary_age;
    std::size_t removed = 0;
    // An empty path means there is no such folder to sweep.
    if (!folders.data_dir.empty()) {
        removed += remove_replace_temporaries(
            folders.data_dir,
            [&](std::string_view target) { return std::ranges::find(folders.data_files, target) != folders.data_files.end(); },
            before);
    }
    for (const fs::path& folder : folders.note_folders)
        removed += remove_replace_temporaries(folder, is_markdown_name, before);
    if (!folders.models_dir.empty()) removed += remove_partial_downloads(folders.models_dir);
    return removed;
}

}  // namespace tovra::services
