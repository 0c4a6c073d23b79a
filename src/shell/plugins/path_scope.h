#pragma once
// The folders the fs and opener plug-ins may touch for a page: the
// application's own folders (data, config, cache, log) and the configured
// output folder, read and written; and, for reading only, what the user
// picked in an open dialog during this run. A path is admitted when it lies
// in one of them both as written and with the links of its folders
// resolved, so no link leads a path out; the last component is never
// followed (the plug-ins open it with O_NOFOLLOW).

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugins/user_picked_paths.h"

namespace tovra::shell {

enum class PathAccess { read, write };

// Worked out anew for every call: the output folder may change meanwhile.
using RootsSource = std::function<std::vector<std::filesystem::path>()>;

// The application's folders and the output folder of the saved runtime
// configuration; folders that cannot be worked out are left out.
std::vector<std::filesystem::path> application_roots();

class PathScope {
public:
    PathScope(RootsSource writable_roots, std::shared_ptr<const UserPickedPaths> picked);

    // The path in its normal form, or the refusal naming it. `path` must be
    // absolute.
    std::expected<std::filesystem::path, std::string> admit(std::string_view path, PathAccess access) const;

private:
    RootsSource writable_roots_;
    std::shared_ptr<const UserPickedPaths> picked_;
};

}  // namespace tovra::shell
