#pragma once
// The "resources" plug-in: `close` {rid} frees an object the calling page
// created (a menu, an image, a tray icon).

#include "shell/plugins.h"
#include "shell/plugins/resource_table.h"

namespace tovra::shell {

void register_resources_plugin(PluginRegistry& registry, ResourceTable& resources);

}  // namespace tovra::shell
