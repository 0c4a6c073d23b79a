/*
 * Registers the web view commands by passing them on to the window that holds the view. Listing
 * the views needs no window and reads the labels from the host, while the other commands go
 * through window_action to reach one. Positions and sizes take the same JSON form as the window
 * commands, through the helpers shared with that plug-in.
 */
#include "shell/plugins/webview_plugin.h"

#include "shell/plugins/window_plugin.h"

namespace tovra::shell {

void register_webview_plugin(PluginRegistry& registry) {
    registry.add("plugin:webview|get_all_webviews", [](PluginCall& call) -> PluginResult {
        auto list = nlohmann::json::array();
        for (const std::string& label : call.host.window_labels())
            list.push_back({{"label", label}, {"windowLabel", label}});
        return list;
    });
    registry.add("plugin:webview|webview_position", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return position_json(w.webview_position());
                 }));
    registry.add("plugin:webview|webview_size", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return size_json(w.webview_size());
                 }));
    registry.add("plugin:webview|internal_toggle_devtools",
                 window_action([](Window& w, const nlohmann::json&) { return from_status(w.toggle_devtools()); }));
}

}  // namespace tovra::shell
