#pragma once
// The opener plug-in: web and mail addresses and the application's own
// files in the desktop's default applications. Addresses are admitted by
// scheme (https, http, mailto, tel); paths by the same scope as the fs
// plug-in's reads, never through a symbolic link.

#include <memory>

#include "platform/launcher.h"
#include "shell/plugins.h"
#include "shell/plugins/path_scope.h"

namespace tovra::shell {

void register_opener_plugin(PluginRegistry& registry, PathScope scope, std::shared_ptr<platform::Launcher> launcher);

}  // namespace tovra::shell
