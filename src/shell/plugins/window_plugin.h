#pragma once
// The window plug-in's geometry, state, theme and monitor queries and the
// maximize toggle of a window's drag area, beside the built-in window
// commands.

#include <nlohmann/json.hpp>

#include "shell/plugins.h"

namespace tovra::shell {

void register_window_plugin(PluginRegistry& registry);

// The monitor's JSON form: {name, position, size, workArea, scaleFactor}.
nlohmann::json monitor_json(const Monitor& monitor);
nlohmann::json position_json(Position position);
nlohmann::json size_json(Size size);

}  // namespace tovra::shell
