/*
 * Exposes the start-at-login switch as three commands without arguments, each calling straight
 * into the `Autostart` object, which is held by reference and must outlive the registry.
 */
#include "shell/plugins/autostart_plugin.h"

namespace tovra::shell {

void register_autostart_plugin(PluginRegistry& registry, platform::Autostart& autostart) {
    registry.add("plugin:autostart|is_enabled",
                 [&autostart](PluginCall&) -> PluginResult { return autostart.is_enabled(); });
    registry.add("plugin:autostart|enable", [&autostart](PluginCall&) -> PluginResult {
        // Success carries no value, so it is mapped to JSON null; an error passes through
        // unchanged.
        return autostart.enable().transform([] { return nlohmann::json(nullptr); });
    });
    registry.add("plugin:autostart|disable", [&autostart](PluginCall&) -> PluginResult {
        return autostart.disable().transform([] { return nlohmann::json(nullptr); });
    });
}

}  // namespace tovra::shell
