#include "shell/plugins/resources_plugin.h"

#include <limits>
#include <string>

namespace tovra::shell {

void register_resources_plugin(PluginRegistry& registry, ResourceTable& resources) {
    registry.add("plugin:resources|close", [&resources](PluginCall& call) -> PluginResult {
        const auto rid = call.args.find("rid");
        if (rid == call.args.end() || !rid->is_number_unsigned() ||
            rid->get<std::uint64_t>() > std::numeric_limits<ResourceId>::max())
            return std::unexpected(std::string("missing resource id argument `rid`"));
        if (auto closed = resources.close(call.window_label, rid->get<ResourceId>()); !closed)
            return std::unexpected(closed.error());
        return nullptr;
    });
}

}  // namespace tovra::shell
