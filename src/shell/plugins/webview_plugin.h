#pragma once
// The webview plug-in: each window holds one web view of the same label, so
// a web view command acts on the window named by its `label`.

#include "shell/plugins.h"

namespace tovra::shell {

void register_webview_plugin(PluginRegistry& registry);

}  // namespace tovra::shell
