/*
 * Lets a page close one of its objects by id through the shared ResourceTable.
 */
#include "shell/plugins/resources_plugin.h"

#include <string>

namespace tovra::shell {

void register_resources_plugin(PluginRegistry& registry, ResourceTable& resources) {
    registry.add("plugin:resources|close", [&resources](PluginCall& call) -> PluginResult {
        const auto arg = call.args.find("rid");
        const auto rid = arg == call.args.end() ? std::nullopt : resource_id(*arg);
        if (!rid) return std::unexpected(std::string("missing resource id argument `rid`"));
        // The label comes from the call and not from the arguments, so the table checks ownership.
        // Closing the same id twice gives an error the second time.
        if (auto closed = resources.close(call.window_label, *rid); !closed) return std::unexpected(closed.error());
        return nullptr;
    });
}

}  // namespace tovra::shell
