#pragma once
// Calls plug-in commands the way a page does: through the router, checked
// against the application's capability table, on a fake host.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/capability_table.h"
#include "shell/fake_host.h"
#include "shell/plugins.h"

namespace tovra::shell {

struct PluginHarness {
    FakeHost host;
    EventListeners listeners;
    PluginRegistry plugins;
    // The application's dispatcher, when a test has one.
    std::function<bool(Invocation&)> app_handler;
    // Another table than the application's, when a test sets one.
    std::unique_ptr<CapabilityTable> table;

    // The command's result, or its rejection as a JSON string.
    Answer call(std::string command, nlohmann::json args = nlohmann::json::object(), std::string window = "main",
                bool own_origin = true) {
        std::optional<Answer> answer;
        Invocation invocation{.command = command,
                              .arguments = std::move(args),
                              .bytes_payload = false,
                              .window_label = std::move(window),
                              .reply = Reply(command, [&](Answer a) { answer = std::move(a); })};
        const Router router{table ? *table : capability_table(), plugins, host, listeners, app_handler, {}};
        router.route(std::move(invocation), own_origin);
        EXPECT_TRUE(answer.has_value()) << command;
        return answer.value_or(Answer{});
    }

    // The result as JSON; a rejection as {"error": message}.
    nlohmann::json value(std::string command, nlohmann::json args = nlohmann::json::object(),
                         std::string window = "main") {
        const Answer answer = call(std::move(command), std::move(args), std::move(window));
        const auto parsed = nlohmann::json::parse(answer.json, nullptr, false);
        return answer.ok ? parsed : nlohmann::json{{"error", parsed}};
    }
};

}  // namespace tovra::shell
