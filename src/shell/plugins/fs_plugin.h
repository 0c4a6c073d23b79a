#pragma once
// The fs plug-in: files and folders for the pages, confined by a PathScope
// and opened beneath their root's descriptor. Every command opens the last
// component of its path without following a symbolic link; files it creates
// are 0600 and folders 0700. Whole-file reads stop at 16 MiB. Commands on a
// path run off the main thread (RunOn::worker), except those that hand the
// page an open file.

#include "shell/plugins.h"
#include "shell/plugins/path_scope.h"
#include "shell/plugins/resource_table.h"

namespace tovra::shell {

// Files opened by `create` and line readers of `read_text_file_lines` go
// into `resources` under the calling window, closed by the resources
// plug-in's `close`.
void register_fs_plugin(PluginRegistry& registry, PathScope scope, ResourceTable& resources);

}  // namespace tovra::shell
