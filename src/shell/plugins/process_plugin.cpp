/*
 * Ends the application on a page's request through the host's exit, with the page's code or, for a
 * restart, with 0.
 */
#include "shell/plugins/process_plugin.h"

#include <limits>
#include <string>

namespace tovra::shell {

void register_process_plugin(PluginRegistry& registry, ProcessEnd& end) {
    registry.add("plugin:process|exit", [](PluginCall& call) -> PluginResult {
        int code = 0;
        // A missing `code` means 0, while null or a fraction is refused.
        if (const auto value = call.args.find("code"); value != call.args.end()) {
            if (!value->is_number_integer() || value->get<std::int64_t>() < std::numeric_limits<int>::min() ||
                value->get<std::int64_t>() > std::numeric_limits<int>::max())
                return std::unexpected(std::string("exit code must be an integer"));
            code = value->get<int>();
        }
        call.host.exit(code);
        return nullptr;
    });
    registry.add("plugin:process|restart", [&end](PluginCall& call) -> PluginResult {
        // Recorded before the exit, so that the request is already set when the loop ends.
        end.request_restart();
        call.host.exit(0);
        return nullptr;
    });
}

}  // namespace tovra::shell
