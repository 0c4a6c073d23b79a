/*
 * Lets pages read and write clipboard text. The handlers keep a reference to the clipboard, which
 * must therefore outlive the registry.
 */
#include "shell/plugins/clipboard_manager_plugin.h"

#include <string>

namespace tovra::shell {

void register_clipboard_manager_plugin(PluginRegistry& registry, platform::Clipboard& clipboard) {
    registry.add("plugin:clipboard-manager|read_text", [&clipboard](PluginCall&) -> PluginResult {
        return clipboard.read_text(platform::Selection::clipboard);
    });
    registry.add("plugin:clipboard-manager|write_text", [&clipboard](PluginCall& call) -> PluginResult {
        const auto text = call.args.find("text");
        // An empty string is valid text to write; only an absent or non-string value is refused,
        // before the clipboard is touched.
        if (text == call.args.end() || !text->is_string())
            return std::unexpected(std::string("missing string argument `text`"));
        return clipboard.write_text(platform::Selection::clipboard, text->get<std::string>()).transform([] {
            return nlohmann::json(nullptr);
        });
    });
}

}  // namespace tovra::shell
