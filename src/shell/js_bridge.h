#pragma once
// The script the shell injects into every page of a window before the page's
// own scripts run: the command and event bridge (ui/bridge/ipc-bridge.js),
// installed as window.__TOVRA_IPC__ with the window's label and the
// operating system's platform name, and the name of the message handler it
// talks to.

#include <expected>
#include <string>
#include <string_view>

#include "shell/invocation.h"

namespace tovra::shell {

inline constexpr std::string_view bridge_handler_name = "tovra";

std::string bridge_script(std::string_view window_label);

// The home screen marks the moment its first data shows with a performance
// mark of this name; the start-up benchmark measures up to it.
inline constexpr std::string_view home_interactive_mark = "tovra:home-interactive";
// The message handler the main window's page tells that mark to.
inline constexpr std::string_view start_handler_name = "tovraStart";

// Watches the page's performance marks and posts the home mark's name to
// the start handler when it is set.
std::string start_observer_script();

// The script that hands one event to a page's listeners.
std::string event_delivery_script(std::string_view event, std::string_view payload_json);

// A page's message {cmd, payload} or {cmd, bytes} as a call, still without
// its window and reply; "malformed call" when it is none. The text is read
// with the nesting limit of every JSON the application reads, so that no
// page can make the native side recurse without bound on its values.
std::expected<Invocation, std::string> parse_call_message(std::string_view text);

// The reply to a call as the bridge reads it: {"ok":…,"value":…}.
std::string reply_envelope(bool ok, std::string_view value_json);

}  // namespace tovra::shell
