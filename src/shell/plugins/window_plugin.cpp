/*
 * Registers the window commands that pages call and turns their answers into JSON. Handlers run
 * through window_action, which supplies the window and the call's arguments, so they keep no state
 * between calls. Monitor answers share monitor_json, and a value the window cannot give becomes
 * JSON null rather than an error. Errors made here are for arguments of the wrong form.
 */
#include "shell/plugins/window_plugin.h"

#include <algorithm>
#include <utility>

namespace tovra::shell {

nlohmann::json position_json(Position position) { return {{"x", position.x}, {"y", position.y}}; }

nlohmann::json size_json(Size size) { return {{"width", size.width}, {"height", size.height}}; }

nlohmann::json monitor_json(const Monitor& monitor) {
    // The name key is present even when the monitor has no name; it is then null, so a page can
    // rely on the same set of keys.
    return {{"name", monitor.name ? nlohmann::json(*monitor.name) : nlohmann::json(nullptr)},
            {"position", position_json(monitor.position)},
            {"size", size_json(monitor.size)},
            {"workArea", {{"position", position_json(monitor.work_position)}, {"size", size_json(monitor.work_size)}}},
            {"scaleFactor", monitor.scale_factor}};
}

namespace {

nlohmann::json optional_monitor(const std::optional<Monitor>& monitor) {
    return monitor ? monitor_json(*monitor) : nlohmann::json(nullptr);
}

// The left and top edges belong to the monitor, the right and bottom ones do not. With monitors
// 1920 wide at x 0 and x 1920, the point x 1920 lies only on the second, so neighbours never both
// claim a shared edge.
bool contains(const Monitor& monitor, double x, double y) {
    return x >= monitor.position.x && y >= monitor.position.y && x < monitor.position.x + monitor.size.width &&
           y < monitor.position.y + monitor.size.height;
}

}  // namespace

void register_window_plugin(PluginRegistry& registry) {
    // Pairs a command name with the WindowState member it reports, so a further yes or no query
    // needs just one more row.
    static constexpr std::pair<const char*, bool WindowState::*> flags[] = {
        {"is_fullscreen", &WindowState::fullscreen},   {"is_minimized", &WindowState::minimized},
        {"is_maximized", &WindowState::maximized},     {"is_decorated", &WindowState::decorated},
        {"is_resizable", &WindowState::resizable},     {"is_maximizable", &WindowState::maximizable},
        {"is_minimizable", &WindowState::minimizable}, {"is_closable", &WindowState::closable},
        {"is_enabled", &WindowState::enabled},
    };
    // The handler captures the member pointer by value, as it runs long after this loop. It reads
    // the state afresh on each call, so the answer follows the window.
    for (const auto& [name, flag] : flags)
        registry.add(std::string("plugin:window|") + name,
                     window_action([flag](Window& w, const nlohmann::json&) -> PluginResult { return w.state().*flag; }));

    registry.add("plugin:window|scale_factor",
                 window_action([](Window& w, const nlohmann::json&) -> PluginResult { return w.scale_factor(); }));
    registry.add("plugin:window|outer_size", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return size_json(w.outer_size());
                 }));
    registry.add("plugin:window|inner_position", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return position_json(w.inner_position());
                 }));
    registry.add("plugin:window|outer_position", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return position_json(w.outer_position());
                 }));
    registry.add("plugin:window|theme", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     // A window without a theme to report answers null, which is also what
                     // set_theme accepts to clear a choice.
                     const auto theme = w.theme();
                     return theme ? nlohmann::json(*theme) : nlohmann::json(nullptr);
                 }));
    registry.add("plugin:window|current_monitor", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return optional_monitor(w.current_monitor());
                 }));
    registry.add("plugin:window|primary_monitor", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return optional_monitor(w.primary_monitor());
                 }));
    registry.add("plugin:window|available_monitors",
                 window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     auto list = nlohmann::json::array();
                     for (const Monitor& monitor : w.monitors()) list.push_back(monitor_json(monitor));
                     return list;
                 }));
    registry.add("plugin:window|monitor_from_point",
                 window_action([](Window& w, const nlohmann::json& args) -> PluginResult {
                     const auto x = args.find("x");
                     const auto y = args.find("y");
                     // Both must be JSON numbers, whole or fractional; a text such as "10" is
                     // refused. The type check comes before the conversion below, which would
                     // throw on another type.
                     if (x == args.end() || y == args.end() || !x->is_number() || !y->is_number())
                         return std::unexpected(std::string("expected a numeric `x` and `y`"));
                     // Kept in a local because the search result points into this list and is read
                     // after the search.
                     const auto monitors = w.monitors();
                     // The first match in the window's order wins, which matters when mirrored
                     // monitors cover the same area.
                     const auto found = std::ranges::find_if(monitors, [&](const Monitor& monitor) {
                         return contains(monitor, x->get<double>(), y->get<double>());
                     });
                     // A point in a gap between monitors or outside them all is a valid question,
                     // so it gives null and not an error.
                     return found == monitors.end() ? nlohmann::json(nullptr) : monitor_json(*found);
                 }));
    registry.add("plugin:window|cursor_position", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return position_json(w.cursor_position());
                 }));
    registry.add("plugin:window|set_theme", window_action([](Window& w, const nlohmann::json& args) -> PluginResult {
                     const auto theme = args.find("theme");
                     // A missing theme counts the same as null: both pass no value on, instead of
                     // failing.
                     if (theme == args.end() || theme->is_null()) return from_status(w.set_theme(std::nullopt));
                     // The match is exact, so "Dark" is refused. The string test comes first so
                     // that numbers or objects end in the same error.
                     if (!theme->is_string() || (*theme != "light" && *theme != "dark"))
                         return std::unexpected(std::string("expected `theme` \"light\", \"dark\" or null"));
                     return from_status(w.set_theme(theme->get<std::string>()));
                 }));
    registry.add("plugin:window|internal_toggle_maximize",
                 window_action([](Window& w, const nlohmann::json&) { return from_status(w.toggle_maximize()); }));
}

}  // namespace tovra::shell
