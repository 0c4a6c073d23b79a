/*
 * Remembers chosen paths in one normal form and tests other paths against them, step by step and
 * without touching the disk. The mutex guards the list, and all returns a copy so callers can walk
 * it without the lock.
 */
#include "shell/plugins/user_picked_paths.h"

#include <algorithm>

namespace tovra::shell {
namespace {

// Without "." and ".." steps and without a trailing separator.
std::filesystem::path normal_form(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // "/home/a/" becomes "/home/a"; the root "/" has no file name either but must stay whole.
    if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
    return normal;
}

}  // namespace

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto p = normal_form(path);
    const auto r = normal_form(root);
    if (r.empty() || !r.is_absolute() || !p.is_absolute()) return false;
    auto pi = p.begin();
    // Comparing whole steps keeps "/data/ab" out of "/data/a", which a text prefix test would let
    // in.
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
        if (pi == p.end() || *pi != *ri) return false;
    return true;
}

void UserPickedPaths::add(const std::filesystem::path& path) {
    if (!path.is_absolute()) return;
    std::lock_guard lock(mutex_);
    paths_.push_back(normal_form(path));
}

bool UserPickedPaths::contains(const std::filesystem::path& path) const {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(paths_, [&](const auto& root) { return is_within(path, root); });
}

std::vector<std::filesystem::path> UserPickedPaths::all() const {
    std::lock_guard lock(mutex_);
    return paths_;
}

}  // namespace tovra::shell
