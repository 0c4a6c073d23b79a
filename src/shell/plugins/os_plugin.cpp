/*
 * Answers questions about the system from one OsInfo taken at registration; the handlers share
 * that constant copy, so answers do not change while the program runs.
 */
#include "shell/plugins/os_plugin.h"

#include <memory>

namespace tovra::shell {

void register_os_plugin(PluginRegistry& registry, platform::OsInfo info) {
    const auto os = std::make_shared<const platform::OsInfo>(std::move(info));
    // The reference capture serves only this registration; each handler copies the shared pointer
    // and the member pointer that selects its field.
    const auto field = [&](const char* command, std::string platform::OsInfo::* member) {
        registry.add(std::string("plugin:os|") + command, [os, member](PluginCall&) -> PluginResult { return (*os).*member; });
    };
    field("platform", &platform::OsInfo::platform);
    field("version", &platform::OsInfo::version);
    field("os_type", &platform::OsInfo::os_type);
    field("family", &platform::OsInfo::family);
    field("arch", &platform::OsInfo::arch);
    field("exe_extension", &platform::OsInfo::exe_extension);
    registry.add("plugin:os|locale", [os](PluginCall&) -> PluginResult {
        // An unknown locale is answered as null.
        return os->locale ? nlohmann::json(*os->locale) : nlohmann::json(nullptr);
    });
}

}  // namespace tovra::shell
