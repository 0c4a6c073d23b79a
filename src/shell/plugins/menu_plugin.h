#pragma once
// "plugin:menu|...": the menus and items the pages build for the tray
// (items with text, enabled, checked and accelerator, real separators,
// submenus), kept in the shell's resource table. A change to a menu that a
// tray shows is shown at once.

#include <memory>

#include "shell/plugins.h"
#include "shell/plugins/tray_resources.h"

namespace tovra::shell {

void register_menu_plugin(PluginRegistry& registry, std::shared_ptr<TrayResources> resources);

}  // namespace tovra::shell
