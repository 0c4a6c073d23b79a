#pragma once
// Routes plug-in calls as a page would make them, through the capability
// table, to the plug-ins a test registers (and the built-in ones), on a
// fake shell.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "shell/fake_host.h"
#include "shell/plugins.h"

namespace tovra::shell {

class PagePluginCalls {
public:
    PagePluginCalls() { register_builtin_plugins(plugins); }

    Answer call(std::string command, nlohmann::json args, std::string window = "main", bool own_origin = true) {
        std::optional<Answer> answer;
        Invocation invocation{.command = command,
                              .arguments = std::move(args),
                              .bytes_payload = false,
                              .window_label = std::move(window),
                              .reply = Reply(command, [&](Answer a) { answer = std::move(a); })};
        const Router router{capability_table(), plugins, host, listeners, app_handler};
        router.route(std::move(invocation), own_origin);
        EXPECT_TRUE(answer.has_value()) << command;
        return answer.value_or(Answer{});
    }

    // The value of a call that must succeed.
    nlohmann::json value(std::string command, nlohmann::json args) {
        const Answer answer = call(command, std::move(args));
        EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
        return answer.ok ? nlohmann::json::parse(answer.json) : nlohmann::json();
    }

    // The application's dispatcher: true when it took the call.
    std::function<bool(Invocation&)> app_handler = [](Invocation&) { return false; };
    FakeHost host;
    EventListeners listeners;
    PluginRegistry plugins;
};

}  // namespace tovra::shell
