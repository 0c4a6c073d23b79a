/*
 * Builds the scripts that run in a page and translates between the page's JSON messages and native
 * calls. Names and labels enter the scripts through json::to_text, which makes them quoted
 * literals, while payloads and results are pasted in as they are and must already be JSON text. A
 * page's message becomes an Invocation here, and its answer goes back through reply_envelope.
 */
#include "shell/js_bridge.h"

#include <format>

#include "platform/linux/uname_os_info.h"
#include "support/json/decode.h"
#include "support/json/writer.h"

namespace tovra::shell {
namespace {

#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wc++26-extensions"
// The embedded bytes have no terminating zero, so the length has to come from sizeof.
constexpr char bridge_source[] = {
#embed "../../ui/bridge/ipc-bridge.js"
};

}  // namespace

std::string bridge_script(std::string_view window_label) {
    return std::format("(() => {{\n{}\ninstallTovraBridge(window, {}, window.webkit.messageHandlers.{}, {});\n}})();\n",
                       std::string_view(bridge_source, sizeof bridge_source), json::to_text(std::string(window_label)),
                       bridge_handler_name, json::to_text(std::string(platform::os_platform)));
}

std::string start_observer_script() {
    return std::format(R"((() => {{
    const mark = {0};
    try {{
        new PerformanceObserver((list, observer) => {{
            if (list.getEntriesByName(mark).length === 0) return;
            observer.disconnect();
            window.webkit.messageHandlers.{1}.postMessage(mark);
        }}).observe({{ entryTypes: ['mark'] }});
    }} catch {{}}
}})();
)",
                       json::to_text(std::string(home_interactive_mark)), start_handler_name);
}

// Does nothing in a page where the bridge is not installed, because the && stops before deliver.
std::string event_delivery_script(std::string_view event, std::string_view payload_json) {
    return std::format("window.__TOVRA_IPC__ && window.__TOVRA_IPC__.deliver({}, {});",
                       json::to_text(std::string(event)), payload_json);
}

std::expected<Invocation, std::string> parse_call_message(std::string_view text) {
    auto message = json::from_text<nlohmann::json>(text);
    if (!message) return std::unexpected(std::format("malformed call: {}", message.error().text()));
    // A non-object gets end() here, and the next test checks is_object() again first, so such a
    // message is refused before the iterator is compared or read.
    const auto command = message->is_object() ? message->find("cmd") : message->end();
    if (!message->is_object() || command == message->end() || !command->is_string())
        return std::unexpected(std::string("malformed call"));
    Invocation invocation;
    invocation.command = command->get<std::string>();
    // The presence of "bytes" decides, even beside a "payload", and the arguments then stay an
    // empty object. They stay empty too when neither key is there.
    if (message->contains("bytes")) {
        invocation.bytes_payload = true;
    } else if (const auto payload = message->find("payload"); payload != message->end()) {
        invocation.arguments = std::move(*payload);
    }
    return invocation;
}

std::string reply_envelope(bool ok, std::string_view value_json) {
    return std::format(R"({{"ok":{},"value":{}}})", ok ? "true" : "false", value_json);
}

}  // namespace tovra::shell
