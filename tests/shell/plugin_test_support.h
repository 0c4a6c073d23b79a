#pragma once
// Runs one plug-in command the way the router does once the table allowed
// it, for the plug-ins' unit tests.

#include <string>

#include "shell/capability_table.h"
#include "shell/fake_host.h"
#include "shell/plugins.h"

namespace tovra::shell::testing {

struct PluginHarness {
    FakeHost host;
    EventListeners listeners;
    PluginRegistry plugins;

    PluginResult call(const std::string& command, const nlohmann::json& args = nlohmann::json::object(),
                      const std::string& window = "main") {
        const PluginHandler* handler = plugins.find(command);
        if (!handler) return std::unexpected("no handler for " + command);
        PluginCall call{host, listeners, capability_table(), command, window, args};
        return (*handler)(call);
    }
};

}  // namespace tovra::shell::testing
