#pragma once
// The fs plug-in: files and folders for the pages, confined by a PathScope.
// Every command opens the last component of its path without following a
// symbolic link; files it creates are 0600 and folders 0700.

#include <cstdint>
#include <memory>

#include "shell/plugins.h"
#include "shell/plugins/path_scope.h"

namespace tovra::shell {

// Files opened by `create` and line readers of `read_text_file_lines`,
// by the resource id the page holds. Thread-safe.
class FsHandles {
public:
    virtual ~FsHandles() = default;
    // False when no handle has that id.
    virtual bool close(std::uint64_t rid) = 0;
};

// The handles are returned for the resources plug-in's `close`.
std::shared_ptr<FsHandles> register_fs_plugin(PluginRegistry& registry, PathScope scope);

}  // namespace tovra::shell
