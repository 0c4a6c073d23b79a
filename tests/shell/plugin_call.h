#pragma once
// Calls a plug-in command the way a page does: through the router, so the
// capability table's check for the calling window applies.

#include <optional>
#include <string>

#include "shell/fake_host.h"
#include "shell/plugins.h"

namespace tovra::shell::test {

struct PluginCaller {
    FakeHost host;
    EventListeners listeners;
    PluginRegistry plugins;

    Answer call(const std::string& command, nlohmann::json args, std::string window = "main") {
        std::optional<Answer> answer;
        Invocation invocation{.command = command,
                              .arguments = std::move(args),
                              .bytes_payload = false,
                              .window_label = std::move(window),
                              .reply = Reply(command, [&](Answer a) { answer = std::move(a); })};
        const Router router{capability_table(), plugins, host, listeners, nullptr};
        router.route(std::move(invocation), true);
        return answer.value_or(Answer{});
    }
};

}  // namespace tovra::shell::test
