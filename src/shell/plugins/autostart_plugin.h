#pragma once
// The "autostart" plug-in: `is_enabled` -> boolean, `enable` and `disable`
// -> null, over the system's start-at-login entry.

#include "platform/autostart.h"
#include "shell/plugins.h"

namespace tovra::shell {

void register_autostart_plugin(PluginRegistry& registry, platform::Autostart& autostart);

}  // namespace tovra::shell
