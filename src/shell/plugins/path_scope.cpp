#include "shell/plugins/path_scope.h"

#include <algorithm>
#include <format>
#include <iterator>
#include <system_error>

#include "core/runtime_config.h"
#include "support/app_paths.h"

namespace tovra::shell {
namespace fs = std::filesystem;

std::vector<fs::path> application_roots() {
    std::vector<fs::path> roots;
    for (const auto& dir : {app_data_dir(), app_config_dir(), app_cache_dir(), app_log_dir()})
        if (dir) roots.push_back(*dir);
    // An unreadable configuration counts as no output folder configured.
    if (auto config = core::read_runtime_config_from_disk(); config && *config) {
        const auto& folder = (*config)->recordingOutputFolder;
        if (folder && !folder->empty() && folder->front() == '/') roots.emplace_back(*folder);
    }
    return roots;
}

PathScope::PathScope(RootsSource writable_roots, std::shared_ptr<const UserPickedPaths> picked)
    : writable_roots_(std::move(writable_roots)), picked_(std::move(picked)) {}

namespace {

// Follows every link, also of a path whose end does not exist yet.
fs::path resolved(const fs::path& path) {
    std::error_code error;
    fs::path out = fs::weakly_canonical(path, error);
    return error ? path : out;
}

}  // namespace

std::expected<fs::path, std::string> PathScope::admit(std::string_view text, PathAccess access) const {
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return std::unexpected(std::string("forbidden path: a path is empty or holds a NUL character"));
    // A trailing separator would make the system follow a link there.
    fs::path path = fs::path(text).lexically_normal();
    if (!path.has_filename() && path != path.root_path()) path = path.parent_path();
    if (!path.is_absolute()) return std::unexpected(std::format("forbidden path: {} is not absolute", text));

    std::vector<fs::path> roots = writable_roots_();
    if (access == PathAccess::read && picked_) std::ranges::move(picked_->all(), std::back_inserter(roots));
    std::erase_if(roots, [](const fs::path& root) { return !root.is_absolute(); });

    const auto outside = [&] {
        return std::unexpected(std::format(
            "forbidden path: {} lies outside the application's folders, the output folder{}", text,
            access == PathAccess::read ? " and the folders picked in this run" : " (picked folders are read only)"));
    };
    const bool written_inside = std::ranges::any_of(roots, [&](const auto& root) { return is_within(path, root); });
    if (!written_inside) return outside();
    // The folder holding the last component, with its links resolved, must
    // still lie in one of the roots (themselves resolved): a link inside
    // may not lead out. A root itself is trusted as configured, also when
    // it is a link (an output folder on another disk).
    if (std::ranges::any_of(roots, [&](const auto& root) { return is_within(root, path) && is_within(path, root); }))
        return resolved(path);
    const fs::path parent = resolved(path.parent_path());
    if (!std::ranges::any_of(roots, [&](const auto& root) { return is_within(parent, resolved(root)); }))
        return std::unexpected(std::format("forbidden path: {} leads out of the application's folders through a "
                                           "symbolic link",
                                           text));
    return path;
}

}  // namespace tovra::shell
