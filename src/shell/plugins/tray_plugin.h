#pragma once
// "plugin:tray|...": the configured tray and any the pages make, with the
// icon, menu, title and visibility the pages give them. An indicator has no
// tooltip and opens its menu on any click, so set_tooltip,
// set_icon_as_template and set_show_menu_on_left_click succeed and do
// nothing.

#include <memory>

#include "shell/plugins.h"
#include "shell/plugins/tray_resources.h"

namespace tovra::shell {

void register_tray_plugin(PluginRegistry& registry, std::shared_ptr<TrayResources> resources);

}  // namespace tovra::shell
