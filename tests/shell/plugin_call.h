#pragma once
// Calls a command the way a page does: through the router, so the
// capability table's check for the calling window applies.

#include <optional>
#include <string>

#include "shell/fake_host.h"
#include "shell/plugins.h"

namespace tovra::shell::test {

// Routes one call and answers what the page would receive.
inline Answer route_call(const Router& router, const std::string& command, nlohmann::json args, std::string window,
                         bool own_origin = true) {
    std::optional<Answer> answer;
    Invocation invocation{.command = command,
                          .arguments = std::move(args),
                          .bytes_payload = false,
                          .window_label = std::move(window),
                          .reply = Reply(command, [&](Answer a) { answer = std::move(a); })};
    router.route(std::move(invocation), own_origin);
    return answer.value_or(Answer{});
}

// A page whose plug-in commands reach only the registered plug-ins.
struct PluginCaller {
    FakeHost host;
    EventListeners listeners;
    PluginRegistry plugins;

    Answer call(const std::string& command, nlohmann::json args, std::string window = "main") {
        return route_call({capability_table(), plugins, host, listeners, nullptr}, command, std::move(args),
                          std::move(window));
    }
};

}  // namespace tovra::shell::test
