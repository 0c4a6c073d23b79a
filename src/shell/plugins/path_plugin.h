#pragma once
// The path plug-in: the folders a page may name by number, and the lexical
// path operations of the page's path module (no file is touched).

#include <memory>

#include "platform/directories.h"
#include "shell/plugins.h"

namespace tovra::shell {

void register_path_plugin(PluginRegistry& registry, std::shared_ptr<const platform::Directories> directories);

}  // namespace tovra::shell
