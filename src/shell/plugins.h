#pragma once
// Plug-in commands ("plugin:window|show") and the routing of every call that
// a web view makes: every call is checked against the capability table for
// the calling window; plug-in commands then run here and the application's
// own commands go to its dispatcher; a call from a page outside the
// application's origin is refused whole.

#include <expected>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/capability_table.h"
#include "shell/host.h"
#include "shell/invocation.h"

namespace tovra::shell {

// Which window listens to which event, as the pages registered through
// "plugin:event|listen". Main thread only.
class EventListeners {
public:
    void listen(std::string_view label, std::string_view event, std::uint64_t id);
    void unlisten(std::string_view label, std::string_view event, std::uint64_t id);
    // A page that reloads or navigates loses its listeners.
    void clear(std::string_view label);
    bool listens(std::string_view label, std::string_view event) const;

private:
    std::map<std::string, std::map<std::string, std::set<std::uint64_t>, std::less<>>, std::less<>> by_window_;
};

struct PluginCall {
    Host& host;
    EventListeners& listeners;
    const CapabilityTable& capabilities;
    std::string_view command;
    std::string_view window_label;
    const nlohmann::json& args;
};

using PluginResult = std::expected<nlohmann::json, std::string>;
using PluginHandler = std::function<PluginResult(PluginCall&)>;

// Where a plug-in command runs: on the main thread, or off it for work that
// can take long (file reads and writes). A command run off the main thread
// uses only its arguments and objects safe on any thread, never the
// listeners or the windows.
enum class RunOn { main, worker };

class PluginRegistry {
public:
    void add(std::string full_name, PluginHandler handler, RunOn where = RunOn::main);
    const PluginHandler* find(std::string_view full_name) const;
    RunOn where(std::string_view full_name) const;

private:
    struct Entry {
        PluginHandler handler;
        RunOn where;
    };
    std::map<std::string, Entry, std::less<>> handlers_;
};

// Helpers of the plug-ins' commands.
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view key);
// The window a window command acts on: the one named by `label`, else the
// caller. Another window only where the table grants it to the caller.
std::expected<Window*, std::string> target_window(PluginCall& call);
PluginResult from_status(const Status& status);

template <class Action>
PluginHandler window_action(Action action) {
    return [action](PluginCall& call) -> PluginResult {
        auto window = target_window(call);
        if (!window) return std::unexpected(window.error());
        return action(**window, call.args);
    };
}

// The plug-ins this shell provides: event, window, app and log.
void register_builtin_plugins(PluginRegistry& registry);

struct Router {
    const CapabilityTable& capabilities;
    const PluginRegistry& plugins;
    Host& host;
    EventListeners& listeners;
    // The application's dispatcher: true when it took the call (and its reply).
    std::function<bool(Invocation&)> app_handler;
    // Runs the plug-in commands marked RunOn::worker; none: they run at once
    // on the calling thread.
    std::function<void(std::move_only_function<void()>)> off_main;

    // Answers the call now or hands it on; `from_app_origin` says whether the
    // calling page is one of the application's own. Main thread.
    void route(Invocation invocation, bool from_app_origin) const;
};

inline constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace tovra::shell
