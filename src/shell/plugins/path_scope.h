#pragma once
// The files and folders the fs and opener plug-ins may touch for a page:
// beneath the application's own folders (data, cache, log), read and
// written, and beneath what the person picked in the native file dialog,
// with the access the pick gave (core/user_grants.h). Nothing a page writes
// adds a root. The config folder, which keeps the grants, is no root: no
// page may read or write there. A path is admitted as written (absolute, inside a
// root) and then opened in one step beneath its root's descriptor, so a
// link on the way that leads out, also one put there after the admission,
// is refused; the last component is never followed.

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/user_grants.h"
#include "support/beneath.h"
#include "support/unique_fd.h"

namespace tovra::shell {

enum class PathAccess { read, write };

struct ScopeRoot {
    std::filesystem::path path;
    bool writable = false;
};

// Worked out anew for every call: grants may be added meanwhile.
using RootsSource = std::function<std::vector<ScopeRoot>()>;

// The application's folders (those that can be worked out) and the grants;
// a grant that holds the config folder is read only.
RootsSource application_roots(std::shared_ptr<const core::UserGrants> grants);

// An admitted path: its root and where it lies beneath it. The root itself
// is taken as configured (a picked file, an output folder on another disk);
// everything below it is reached through its descriptor.
class ScopedPath {
public:
    ScopedPath(std::filesystem::path root, std::filesystem::path relative, std::filesystem::path shown);

    // The path as the page named it, in normal form, for messages.
    const std::filesystem::path& path() const { return shown_; }
    bool is_root() const { return relative_.empty(); }

    // open(2) of the path; the last component is not followed.
    std::expected<UniqueFd, int> open(int flags, mode_t mode = 0) const;
    // A regular file for reading, as open_regular_file opens one.
    std::expected<UniqueFd, int> open_regular() const;
    // The folder holding the path and its name in it; EBUSY for a root.
    std::expected<Leaf, int> leaf() const;
    // lstat(2) of the path (a root: stat(2), as configured).
    std::expected<struct stat, int> status() const;
    // mkdir -p, each folder made 0700.
    std::expected<void, int> create_dirs() const;

private:
    std::expected<UniqueFd, int> open_root() const;

    std::filesystem::path root_;
    std::filesystem::path relative_;
    std::filesystem::path shown_;
};

class PathScope {
public:
    explicit PathScope(RootsSource roots);

    // The path admitted for this access, or the refusal naming it. `path`
    // must be absolute. Of the roots that hold it, the outermost one is
    // used, so that a link a page made inside a writable folder cannot turn
    // a root nested in it into a way out.
    std::expected<ScopedPath, std::string> admit(std::string_view path, PathAccess access) const;

private:
    RootsSource roots_;
};

// The message for a failed step on an admitted path: a link leading out
// and a link at the end are named as such.
std::string path_failure(std::string_view what, const std::filesystem::path& path, int error);

}  // namespace tovra::shell
