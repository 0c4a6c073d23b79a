/*
 * Decides whether a page's path lies in an allowed root and then works on it from that root.
 * PathScope::admit asks the RootsSource for the current roots, picks one and splits the path into
 * root and relative part. The ScopedPath methods open the root and hand its descriptor with the
 * relative part to the beneath helpers, with a separate branch when the path is the root itself.
 * Their failures are errno values, which path_failure puts into words for the page.
 */
#include "shell/plugins/path_scope.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <format>

#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/os_error.h"
#include "support/path_form.h"
#include "support/private_dirs.h"

namespace tovra::shell {
namespace fs = std::filesystem;

// The returned function shares ownership of the grants and reads them anew when it is called.
// Without grants it yields the application folders alone.
RootsSource application_roots(std::shared_ptr<const core::UserGrants> grants) {
    return [grants = std::move(grants)] {
        std::vector<ScopeRoot> roots;
        for (const auto& dir : {app_data_dir(), app_cache_dir(), app_log_dir()})
            if (dir) roots.push_back({*dir, true});
        // The config folder holds the grants: no page may write there.
        const auto config = app_config_dir();
        // With the config folder at /c/app, a read and write grant for /c is listed as read only,
        // since writing beneath it could reach the grants.
        if (grants)
            for (const auto& grant : grants->all())
                roots.push_back({grant.path, grant.access == core::GrantAccess::read_write &&
                                                 !(config && is_within(*config, grant.path))});
        return roots;
    };
}

ScopedPath::ScopedPath(fs::path root, fs::path relative, fs::path shown)
    : root_(std::move(root)), relative_(std::move(relative)), shown_(std::move(shown)) {}

std::expected<UniqueFd, int> ScopedPath::open_root() const {
    // O_PATH gives a descriptor that serves as a starting point and cannot read the folder.
    // O_NOFOLLOW is absent, so a root that is itself a link is followed; a root that is a file
    // fails with ENOTDIR.
    UniqueFd fd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

std::expected<UniqueFd, int> ScopedPath::open(int flags, mode_t mode) const {
    if (is_root()) {
        UniqueFd fd(::open(root_.c_str(), flags | O_CLOEXEC, mode));
        if (!fd) return std::unexpected(errno);
        return fd;
    }
    auto root = open_root();
    if (!root) return root;
    return open_beneath(root->get(), relative_, flags, mode);
}

std::expected<UniqueFd, int> ScopedPath::open_regular() const {
    if (is_root()) return open_regular_file(AT_FDCWD, root_.c_str());
    auto root = open_root();
    if (!root) return root;
    return open_regular_beneath(root->get(), relative_);
}

std::expected<Leaf, int> ScopedPath::leaf() const {
    // A root has no place beneath itself, so there is no folder and name to give. path_failure has
    // its own wording for this code.
    if (is_root()) return std::unexpected(EBUSY);
    auto root = open_root();
    if (!root) return std::unexpected(root.error());
    return open_leaf_beneath(root->get(), relative_);
}

std::expected<struct stat, int> ScopedPath::status() const {
    struct stat s {};
    if (is_root()) {
        if (::stat(root_.c_str(), &s) != 0) return std::unexpected(errno);
        return s;
    }
    auto at = leaf();
    if (!at) return std::unexpected(at.error());
    // Asked through the parent's descriptor, so the path is not walked a second time; `at` has to
    // live until the call is done.
    if (::fstatat(at->folder.get(), at->name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    return s;
}

std::expected<void, int> ScopedPath::create_dirs() const {
    // A writable root is one of the application's folders or a folder the
    // person picked for writing: made as configured when missing.
    if (auto made = create_private_dirs(root_); !made) return made;
    // The root had to be made first, because open_root below fails on a missing folder.
    if (is_root()) return {};
    auto root = open_root();
    if (!root) return std::unexpected(root.error());
    return create_dirs_beneath(root->get(), relative_, 0700);
}

PathScope::PathScope(RootsSource roots) : roots_(std::move(roots)) {}

std::expected<ScopedPath, std::string> PathScope::admit(std::string_view text, PathAccess access) const {
    // The system calls take C strings, which end at the first NUL: "/a\0b" would be checked as one
    // path and opened as "/a".
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("forbidden path: a path is empty or holds a NUL character"));
    if (text.front() != '/') return std::unexpected(std::format("forbidden path: {} is not absolute", text));
    const fs::path path = normal_path(fs::path(text));

    // Roots a grant file could name that no root may be are skipped.
    std::vector<ScopeRoot> roots = roots_();
    // Erasing comes before the choice because `chosen` points into this vector.
    std::erase_if(roots, [](const ScopeRoot& root) { return !core::check_grant_root(root.path); });
    const ScopeRoot* chosen = nullptr;
    bool in_read_only = false;
    for (const ScopeRoot& root : roots) {
        if (!is_within(path, root.path)) continue;
        if (access == PathAccess::write && !root.writable) {
            in_read_only = true;
            continue;
        }
        // A root replaces the chosen one when it contains it. With /d read only and /d/out
        // writable, reading /d/out/x settles on /d, while writing skips /d and takes /d/out.
        if (!chosen || is_within(chosen->path, root.path)) chosen = &root;
    }
    if (!chosen) {
        if (in_read_only)
            return std::unexpected(std::format("forbidden path: {} lies in a folder picked for reading (picked "
                                               "folders are read only unless picked for writing)",
                                               text));
        return std::unexpected(std::format("forbidden path: {} lies outside the application's folders and the files "
                                           "and folders picked in the file dialog",
                                           text));
    }
    const fs::path root = normal_path(chosen->path);
    // The root itself gets an empty relative part, which is what is_root() tests;
    // lexically_relative would give "." instead. For root /d, the path /d/a/b gives "a/b".
    return ScopedPath(root, path == root ? fs::path() : path.lexically_relative(root), path);
}

std::string path_failure(std::string_view what, const fs::path& path, int error) {
    // The system's own text for EXDEV speaks of a link across devices, which would mislead here.
    if (error == EXDEV)
        return std::format("forbidden path: {} leads out of the allowed folders through a symbolic link",
                           path.string());
    if (error == ELOOP)
        return std::format("failed to {} at path: {} with error: it is a symbolic link, which is not followed", what,
                           path.string());
    if (error == EBUSY)
        return std::format("failed to {} at path: {} with error: it is one of the allowed folders themselves", what,
                           path.string());
    return std::format("failed to {} at path: {} with error: {}", what, path.string(), os_error_text(error));
}

}  // namespace tovra::shell
