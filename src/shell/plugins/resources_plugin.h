#pragma once
// The "resources" plug-in: `close` {rid} frees an object the calling page
// created, whatever its kind (a menu or item, an image, a tray, an open
// file).

#include "shell/plugins.h"
#include "shell/plugins/resource_table.h"

namespace tovra::shell {

void register_resources_plugin(PluginRegistry& registry, ResourceTable& resources);

}  // namespace tovra::shell
