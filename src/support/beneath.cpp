/*
 * Opens and creates paths confined to a folder given by its descriptor. A path is first split into
 * plain steps, and one shared opener then tries openat2 or walks the steps with openat. Once the
 * kernel reports ENOSYS, a process-wide flag sends later calls straight to the walk; a second flag
 * forces it for tests. Leaf lookup and folder creation open the parent this way and then work with
 * a single name inside it.
 */
#include "support/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <vector>

namespace tovra {
namespace fs = std::filesystem;

namespace {

std::atomic<bool> walk_forced{false};
std::atomic<bool> openat2_missing{false};

using Steps = std::vector<std::string>;

// The components of `relative`; EXDEV for a path that could step out.
std::expected<Steps, int> steps_of(const fs::path& relative) {
    if (relative.has_root_path()) return std::unexpected(EXDEV);
    Steps steps;
    for (const auto& part : relative) {
        std::string step = part.string();
        // Doubled slashes, "." and a trailing slash add no step, so a/./b/ gives a and b.
        if (step.empty() || step == ".") continue;
        if (step == "..") return std::unexpected(EXDEV);
        steps.push_back(std::move(step));
    }
    return steps;
}

// Starting from "." lets zero steps name the folder itself, where an empty string would fail with
// ENOENT. Steps a and b give ./a/b.
std::string joined(const Steps& steps, std::size_t count) {
    std::string path = ".";
    for (std::size_t i = 0; i < count; ++i) path += "/" + steps[i];
    return path;
}

std::expected<UniqueFd, int> by_openat2(int folder, const std::string& path, int flags, mode_t mode) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 fails with EINVAL on a mode that openat would ignore, so it is passed only when
    // something may be created. O_TMPFILE shares a bit with O_DIRECTORY, hence the comparison of
    // all its bits.
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // EAGAIN: a rename elsewhere raced the lookup; it is safe to try again.
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // Attempts 0 to 15 may be repeated, so a lookup that keeps being disturbed fails after 17
        // calls.
        if ((errno == EAGAIN || errno == EINTR) && attempt < 16) continue;
        return std::unexpected(errno);
    }
}

// A link where a folder was expected reads as one that leads out.
int step_error(int error, int folder, const std::string& name) {
    struct stat status {};
    if ((error == ENOTDIR || error == ELOOP) && ::fstatat(folder, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(status.st_mode))
        return EXDEV;
    return error;
}

// The first `count` steps as folders, following no link.
std::expected<UniqueFd, int> walk_folders(int folder, const Steps& steps, std::size_t count) {
    // Reopening "." gives the walk a descriptor of its own to replace at each step, so the
    // caller's stays open. O_PATH needs no read permission on the folders passed through.
    UniqueFd current(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!current) return std::unexpected(errno);
    for (std::size_t i = 0; i < count; ++i) {
        UniqueFd next(::openat(current.get(), steps[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return std::unexpected(step_error(errno, current.get(), steps[i]));
        current = std::move(next);
    }
    return current;
}

// Relaxed loads are enough: a thread that misses a fresh `openat2_missing` just gets ENOSYS once
// more and takes the walk then.
bool walking() {
    return walk_forced.load(std::memory_order_relaxed) || openat2_missing.load(std::memory_order_relaxed);
}

// Opens the first `count` steps; the last of them is followed (beneath the
// folder) only when `follow_last`.
std::expected<UniqueFd, int> open_steps(int folder, const Steps& steps, std::size_t count, int flags, mode_t mode,
                                        bool follow_last) {
    if (!follow_last) flags |= O_NOFOLLOW;
    if (!walking()) {
        auto fd = by_openat2(folder, joined(steps, count), flags, mode);
        // Only ENOSYS leads on to the walk; other errors, EXDEV among them, are the final answer.
        if (fd || fd.error() != ENOSYS) return fd;
        openat2_missing.store(true);
    }
    // Zero steps are handled apart because `count - 1` below would wrap.
    if (count == 0) {
        UniqueFd fd(::openat(folder, ".", flags | O_CLOEXEC, mode));
        if (!fd) return std::unexpected(errno);
        return fd;
    }
    auto parent = walk_folders(folder, steps, count - 1);
    if (!parent) return parent;
    const std::string& last = steps[count - 1];
    // Links are refused here even with `follow_last`, since plain openat cannot keep their targets
    // beneath the folder. Such a caller gets EXDEV for a link, while the others see the error as
    // it came.
    UniqueFd fd(::openat(parent->get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        const int error = errno;
        return std::unexpected(follow_last ? step_error(error, parent->get(), last) : error);
    }
    return fd;
}

}  // namespace

std::expected<UniqueFd, int> open_beneath(int folder, const fs::path& relative, int flags, mode_t mode) {
    auto steps = steps_of(relative);
    if (!steps) return std::unexpected(steps.error());
    return open_steps(folder, *steps, steps->size(), flags, mode, false);
}

std::expected<Leaf, int> open_leaf_beneath(int folder, const fs::path& relative) {
    auto steps = steps_of(relative);
    if (!steps) return std::unexpected(steps.error());
    // An empty path has no last name to return, and `size() - 1` would wrap.
    if (steps->empty()) return std::unexpected(EINVAL);
    auto parent = open_steps(folder, *steps, steps->size() - 1, O_PATH | O_DIRECTORY, 0, true);
    if (!parent) return std::unexpected(parent.error());
    return Leaf{std::move(*parent), steps->back()};
}

std::expected<void, int> create_dirs_beneath(int folder, const fs::path& relative, mode_t mode) {
    auto steps = steps_of(relative);
    if (!steps) return std::unexpected(steps.error());
    // For a/b/c the rounds open ., ./a and ./a/b, and make a, b and c in them. EEXIST also covers
    // a file or a link of that name, which the next round's open or the final one has to judge.
    for (std::size_t i = 1; i <= steps->size(); ++i) {
        auto parent = open_steps(folder, *steps, i - 1, O_PATH | O_DIRECTORY, 0, true);
        if (!parent) return std::unexpected(parent.error());
        if (::mkdirat(parent->get(), (*steps)[i - 1].c_str(), mode) != 0 && errno != EEXIST)
            return std::unexpected(errno);
    }
    // What is there now must be a folder, not a link to one.
    auto made = open_steps(folder, *steps, steps->size(), O_PATH | O_DIRECTORY, 0, false);
    // A link in last place is reported like a plain file there, as ENOTDIR.
    if (!made) return std::unexpected(made.error() == ELOOP ? ENOTDIR : made.error());
    return {};
}

void use_component_walk_for_testing(bool on) { walk_forced.store(on); }

}  // namespace tovra
