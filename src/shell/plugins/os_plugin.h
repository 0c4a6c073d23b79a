#pragma once
// The os plug-in: the operating system's names, version, architecture and
// the user's locale, as read once at start.

#include "platform/os_info.h"
#include "shell/plugins.h"

namespace tovra::shell {

void register_os_plugin(PluginRegistry& registry, platform::OsInfo info);

}  // namespace tovra::shell
