/*
 * Decides what happens to a call from a web page and carries out the built-in plug-in commands.
 * `Router::route` checks the page's origin, then the capability table, then looks the handler up
 * in the registry and runs it at once or through `off_main`; calls without the plug-in prefix go
 * to the application's handler. A handler reads its JSON arguments through the small parsing
 * helpers and returns a JSON value or an error text, which the router turns into the reply.
 * Registration has to precede the calls, since a name not found is rejected.
 */
#include "shell/plugins.h"

#include <format>

#include "support/json/writer.h"
#include "support/logging/logging.h"

namespace tovra::shell {

void EventListeners::listen(std::string_view label, std::string_view event, std::uint64_t id) {
    auto window = by_window_.find(label);
    if (window == by_window_.end()) window = by_window_.emplace(std::string(label), decltype(window->second){}).first;
    auto listeners = window->second.find(event);
    if (listeners == window->second.end()) listeners = window->second.emplace(std::string(event), std::set<std::uint64_t>{}).first;
    // The ids form a set, so registering the same id twice counts once and a single `unlisten`
    // removes it.
    listeners->second.insert(id);
}

void EventListeners::unlisten(std::string_view label, std::string_view event, std::uint64_t id) {
    const auto window = by_window_.find(label);
    if (window == by_window_.end()) return;
    const auto listeners = window->second.find(event);
    if (listeners == window->second.end()) return;
    listeners->second.erase(id);
    // An event whose last id is gone must leave the map, because `listens` only tests whether the
    // event key exists and would otherwise still answer true.
    if (listeners->second.empty()) window->second.erase(listeners);
}

void EventListeners::clear(std::string_view label) {
    if (const auto window = by_window_.find(label); window != by_window_.end()) by_window_.erase(window);
}

bool EventListeners::listens(std::string_view label, std::string_view event) const {
    const auto window = by_window_.find(label);
    return window != by_window_.end() && window->second.contains(event);
}

void PluginRegistry::add(std::string full_name, PluginHandler handler, RunOn where) {
    // Adding a name a second time replaces both its handler and the place it runs.
    handlers_.insert_or_assign(std::move(full_name), Entry{std::move(handler), where});
}

const PluginHandler* PluginRegistry::find(std::string_view full_name) const {
    const auto it = handlers_.find(full_name);
    return it == handlers_.end() ? nullptr : &it->second.handler;
}

RunOn PluginRegistry::where(std::string_view full_name) const {
    const auto it = handlers_.find(full_name);
    // An unknown name gives `main`, so the result does not tell whether the command exists; `find`
    // does.
    return it == handlers_.end() ? RunOn::main : it->second.where;
}

namespace {

// Reads a non-negative integer argument. The sign is tested only for values not stored as
// unsigned, since reading a large unsigned one as signed could make it look negative: 7 and
// 18446744073709551615 pass, while -1, 1.5 and "7" give the same error as an absent key.
std::expected<std::uint64_t, std::string> id_arg(const nlohmann::json& args, std::string_view key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0))
        return std::unexpected(std::format("missing id argument `{}`", key));
    return it->get<std::uint64_t>();
}

// The payload is passed on as JSON text, so an absent one becomes the text `null` and not an empty
// string, which would not be valid JSON.
std::string payload_text(const nlohmann::json& args) {
    const auto it = args.find("payload");
    if (it == args.end()) return "null";
    return json::to_text(*it);
}

// Both sides must be integers from 1 to 100000. The range is checked in `long long` before the
// narrowing to `int`: 100000 passes, while 0, 100001 and 800.5 are refused.
std::expected<Size, std::string> size_arg(const nlohmann::json& args) {
    const auto width = args.find("width");
    const auto height = args.find("height");
    if (width == args.end() || height == args.end() || !width->is_number_integer() || !height->is_number_integer() ||
        width->get<long long>() <= 0 || height->get<long long>() <= 0 || width->get<long long>() > 100'000 ||
        height->get<long long>() > 100'000)
        return std::unexpected(std::string("expected a positive integer width and height"));
    return Size{width->get<int>(), height->get<int>()};
}

logging::Level level_from(const nlohmann::json& value) {
    // The page's levels: 1 trace, 2 debug, 3 info, 4 warn, 5 error.
    if (value.is_number_integer()) {
        switch (value.get<int>()) {
            case 1: return logging::Level::trace;
            case 2: return logging::Level::debug;
            case 4: return logging::Level::warn;
            case 5: return logging::Level::error;
            // Level 3 lands here together with numbers outside the list, such as 0 or 9, so an odd
            // level still gets its line logged.
            default: return logging::Level::info;
        }
    }
    return logging::Level::info;
}

}  // namespace

// An empty string is accepted; an absent key and a value of another type give the same error.
std::expected<std::string, std::string> string_arg(const nlohmann::json& args, std::string_view key) {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::unexpected(std::format("missing string argument `{}`", key));
    return it->get<std::string>();
}

// The window a window command acts on: the one named by `label`, else the
// caller. Another window only where the table grants it to the caller.
std::expected<Window*, std::string> target_window(PluginCall& call) {
    // Without a `label` argument the caller's own window is the target. A `label` of null is
    // present but not a string, so it is an error and not the default.
    std::string label(call.window_label);
    if (const auto it = call.args.find("label"); it != call.args.end()) {
        if (!it->is_string()) return std::unexpected(std::string("window label must be a string"));
        label = it->get<std::string>();
    }
    // The permission check comes before the lookup, so a caller without the grant gets the refusal
    // whether or not the named window exists.
    if (auto allowed = call.capabilities.check_on(call.command, call.window_label, label); !allowed)
        return std::unexpected(allowed.error());
    Window* window = call.host.window(label);
    if (!window) return std::unexpected(std::format("window not found: {}", label));
    return window;
}

PluginResult from_status(const Status& status) {
    if (!status) return std::unexpected(status.error());
    // The null pointer becomes a JSON null, the answer of commands that succeed with nothing to
    // report.
    return nullptr;
}

void register_builtin_plugins(PluginRegistry& registry) {
    // Events between the pages and the native side.
    registry.add("plugin:event|listen", [](PluginCall& call) -> PluginResult {
        auto event = string_arg(call.args, "event");
        if (!event) return std::unexpected(event.error());
        auto id = id_arg(call.args, "handler");
        if (!id) return std::unexpected(id.error());
        // The label is that of the calling window and not an argument, so a page can register
        // listeners for its own window only.
        call.listeners.listen(call.window_label, *event, *id);
        // The page gets its own handler id back; `unlisten` expects that number as `eventId`.
        return *id;
    });
    registry.add("plugin:event|unlisten", [](PluginCall& call) -> PluginResult {
        auto event = string_arg(call.args, "event");
        if (!event) return std::unexpected(event.error());
        auto id = id_arg(call.args, "eventId");
        if (!id) return std::unexpected(id.error());
        call.listeners.unlisten(call.window_label, *event, *id);
        return nullptr;
    });
    registry.add("plugin:event|emit", [](PluginCall& call) -> PluginResult {
        auto event = string_arg(call.args, "event");
        if (!event) return std::unexpected(event.error());
        call.host.emit(*event, payload_text(call.args));
        return nullptr;
    });
    registry.add("plugin:event|emit_to", [](PluginCall& call) -> PluginResult {
        auto target = string_arg(call.args, "target");
        if (!target) return std::unexpected(target.error());
        auto event = string_arg(call.args, "event");
        if (!event) return std::unexpected(event.error());
        call.host.emit_to(*target, *event, payload_text(call.args));
        return nullptr;
    });

    // The application's identity.
    registry.add("plugin:app|name", [](PluginCall& call) -> PluginResult {
        return std::string(call.host.config().product_name);
    });
    registry.add("plugin:app|version", [](PluginCall& call) -> PluginResult {
        return std::string(call.host.config().version);
    });
    registry.add("plugin:app|identifier", [](PluginCall& call) -> PluginResult {
        return std::string(call.host.config().identifier);
    });

    // Windows.
    registry.add("plugin:window|get_all_windows", [](PluginCall& call) -> PluginResult {
        return call.host.window_labels();
    });
    // `window_action` resolves and authorises the target window first, so the actions below
    // receive a window that was found and deal only with their own arguments.
    registry.add("plugin:window|is_visible",
                 window_action([](Window& w, const nlohmann::json&) -> PluginResult { return w.is_visible(); }));
    registry.add("plugin:window|is_focused",
                 window_action([](Window& w, const nlohmann::json&) -> PluginResult { return w.is_focused(); }));
    registry.add("plugin:window|is_always_on_top", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     return w.is_always_on_top();
                 }));
    registry.add("plugin:window|title",
                 window_action([](Window& w, const nlohmann::json&) -> PluginResult { return w.title(); }));
    registry.add("plugin:window|inner_size", window_action([](Window& w, const nlohmann::json&) -> PluginResult {
                     const Size size = w.inner_size();
                     return nlohmann::json{{"width", size.width}, {"height", size.height}};
                 }));
    registry.add("plugin:window|show",
                 window_action([](Window& w, const nlohmann::json&) { return from_status(w.show()); }));
    registry.add("plugin:window|hide",
                 window_action([](Window& w, const nlohmann::json&) { return from_status(w.hide()); }));
    registry.add("plugin:window|close",
                 window_action([](Window& w, const nlohmann::json&) { return from_status(w.close()); }));
    registry.add("plugin:window|set_focus",
                 window_action([](Window& w, const nlohmann::json&) { return from_status(w.set_focus()); }));
    registry.add("plugin:window|set_always_on_top", window_action([](Window& w, const nlohmann::json& args) -> PluginResult {
                     const auto value = args.find("value");
                     if (value == args.end() || !value->is_boolean())
                         return std::unexpected(std::string("expected a boolean `value`"));
                     return from_status(w.set_always_on_top(value->get<bool>()));
                 }));
    registry.add("plugin:window|set_size", window_action([](Window& w, const nlohmann::json& args) -> PluginResult {
                     auto size = size_arg(args);
                     if (!size) return std::unexpected(size.error());
                     return from_status(w.set_size(*size));
                 }));
    registry.add("plugin:window|set_min_size", window_action([](Window& w, const nlohmann::json& args) -> PluginResult {
                     // With neither side given, the window is passed no minimum at all. Giving
                     // just one, as in {"width": 800}, goes on to `size_arg` and is refused.
                     if (!args.contains("width") && !args.contains("height")) return from_status(w.set_min_size(std::nullopt));
                     auto size = size_arg(args);
                     if (!size) return std::unexpected(size.error());
                     return from_status(w.set_min_size(*size));
                 }));

    // The pages' log lines join the native log.
    registry.add("plugin:log|log", [](PluginCall& call) -> PluginResult {
        auto message = string_arg(call.args, "message");
        if (!message) return std::unexpected(message.error());
        const auto level = call.args.find("level");
        // A line from the window labelled `main` is logged under `webview:main`, which tells the
        // pages' lines apart by window.
        logging::log_record(level == call.args.end() ? logging::Level::info : level_from(*level),
                            std::format("webview:{}", call.window_label), *message);
        return nullptr;
    });
}

// Each refusal returns straight after rejecting, so a call is answered by one branch only. The
// origin test stands first: a page from elsewhere learns nothing about which commands exist or are
// granted.
void Router::route(Invocation invocation, bool from_app_origin) const {
    if (!from_app_origin) {
        invocation.reply.reject(acl_refusal(invocation.command));
        return;
    }
    const bool plugin = invocation.command.starts_with(plugin_prefix);
    if (auto allowed = capabilities.check(invocation.command, invocation.window_label); !allowed) {
        // A name no window may call and no plug-in carries is one nobody
        // handles; the application's own commands are all in the table.
        const bool unknown = !plugin && !capabilities.knows(invocation.command);
        // A command outside the table and without the plug-in prefix is reported as not found; a
        // plug-in command, or one the table knows, gets the table's own refusal text.
        invocation.reply.reject(unknown ? command_not_found(invocation.command) : allowed.error());
        return;
    }
    if (plugin) {
        const PluginHandler* handler = plugins.find(invocation.command);
        // The table can allow a plug-in command that was never registered, so a granted name still
        // needs this test.
        if (!handler) {
            invocation.reply.reject(command_not_found(invocation.command));
            return;
        }
        // This has to be read before the closure below, which moves the invocation and its command
        // name away.
        const RunOn where = plugins.where(invocation.command);
        // The closure may outlive this function, so it owns a copy of the handler and the
        // invocation with its reply. The host, the listeners and the table are held by reference
        // and must outlive any job given to `off_main`.
        auto run = [&host = host, &listeners = listeners, &capabilities = capabilities, handler = *handler,
                    invocation = std::move(invocation)]() mutable {
            // Handlers look arguments up by key, so anything that is not an object, such as null
            // or a list, is replaced by an empty object; required arguments then fail as missing.
            if (!invocation.arguments.is_object()) invocation.arguments = nlohmann::json::object();
            // The call holds views and references into the invocation, so it is built inside the
            // closure, after the move, where they point at the closure's own copy.
            PluginCall call{host, listeners, capabilities, invocation.command, invocation.window_label,
                            invocation.arguments};
            // An exception from a handler or from writing its result becomes a rejection here, so
            // it neither reaches the thread that runs the closure nor leaves the page without an
            // answer.
            try {
                auto result = handler(call);
                if (result)
                    invocation.reply.resolve_json(json::to_text(*result));
                else
                    invocation.reply.reject(result.error());
            } catch (const std::exception& error) {
                invocation.reply.reject(std::format("{} failed: {}", invocation.command, error.what()));
            }
        };
        // Both conditions are needed: without an `off_main` function even a worker command runs
        // right here, and the page's reply is then settled before `route` returns.
        if (off_main && where == RunOn::worker)
            off_main(std::move(run));
        else
            run();
        return;
    }
    // The handler gets the invocation by reference. When it returns true it has taken over the
    // reply, so nothing here may touch it; on false the reply is still ours to reject.
    if (app_handler && app_handler(invocation)) return;
    invocation.reply.reject(command_not_found(invocation.command));
}

}  // namespace tovra::shell
