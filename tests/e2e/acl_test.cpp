// Least privilege in the real application: each window's page may call only
// what its screens use, acts only on the windows it is granted, and a call
// nested too deeply is refused without harm to the application.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/desktop.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"
#include "shell/capability_table.h"

namespace tovra::e2e {
namespace {

using nlohmann::json;

std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

class AclTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<Desktop>();
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        ASSERT_TRUE(eventually(
            [&] {
                return driver->switch_to_label("main") &&
                       driver->invoke("get_dictation_runtime_state")["ok"] == true;
            },
            std::chrono::seconds(60)))
            << desktop->read_output("webdriver");
    }

    // Sends the message text straight to the native handler, past the
    // page's bridge, and returns the reply envelope.
    json post_raw(const std::string& text) {
        return driver->execute_async(R"(
            const done = arguments[arguments.length - 1];
            Promise.resolve(window.webkit.messageHandlers.tovra.postMessage(arguments[0]))
                .then((reply) => done(JSON.parse(reply)), (error) => done({ thrown: String(error) }));)",
                                     json::array({text}));
    }

    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<WebDriver> driver;
};

// {"cmd": command, "payload": depth nested arrays}.
std::string nested_call(const std::string& command, std::size_t depth) {
    return R"({"cmd":")" + command + R"(","payload":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST_F(AclTest, EachWindowIsRefusedWhatItsScreensDoNotUse) {
    struct Case {
        std::string window;
        std::string command;
        json args;
        std::string message;  // empty: the call is answered
    };
    const std::vector<Case> cases = {
        // The overlay: no programs, files, configuration, downloads or signals.
        {"overlay", "execute_command", {{"command", "id"}}, refusal("execute_command")},
        {"overlay", "spawn_command", {{"command", "sh"}, {"args", {"-c", "true"}}}, refusal("spawn_command")},
        {"overlay", "write_runtime_config", {{"config", json::object()}}, refusal("write_runtime_config")},
        {"overlay", "write_markdown_files", {{"files", json::array()}}, refusal("write_markdown_files")},
        {"overlay", "download_model_file", {{"url", "https://example.com/m.bin"}}, refusal("download_model_file")},
        {"overlay", "send_sigint", {{"pid", 1}}, refusal("send_sigint")},
        {"overlay", "start_dictation", json::object(), refusal("start_dictation")},
        {"overlay", "plugin:event|emit", {{"event", "dictation-pasted"}}, refusal("plugin:event|emit")},
        {"overlay", "plugin:fs|write_text_file", {{"path", "/tmp/x"}, {"data", "x"}}, refusal("plugin:fs|write_text_file")},
        // ... and acts on itself only.
        {"overlay", "plugin:window|hide", {{"label", "main"}}, refusal("plugin:window|hide")},
        {"overlay", "plugin:window|set_size", {{"width", 10}, {"height", 10}}, refusal("plugin:window|set_size")},
        {"overlay", "get_dictation_runtime_state", json::object(), ""},
        {"overlay", "plugin:window|is_visible", json::object(), ""},
        {"overlay", "no_such_command", json::object(), "Command no_such_command not found"},
        // The main window: nothing reaches arbitrary programs or hosts.
        {"main", "plugin:shell|execute", {{"program", "sh"}}, refusal("plugin:shell|execute")},
        {"main", "plugin:http|fetch", {{"url", "https://example.com"}}, refusal("plugin:http|fetch")},
        {"main", "plugin:window|set_position", {{"x", 0}, {"y", 0}}, refusal("plugin:window|set_position")},
        {"main", "plugin:window|set_size", {{"label", "overlay"}, {"width", 10}, {"height", 10}},
         refusal("plugin:window|set_size")},
        {"main", "get_dictation_runtime_state", json::object(), ""},
        {"main", "get_build_info", json::object(), ""},
        {"main", "plugin:window|hide", {{"label", "overlay"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.window + " " + c.command);
        ASSERT_TRUE(driver->switch_to_label(c.window));
        const json answer = driver->invoke(c.command, c.args);
        if (c.message.empty())
            EXPECT_EQ(answer["ok"], true) << answer;
        else
            EXPECT_EQ(answer, (json{{"ok", false}, {"value", c.message}}));
    }
    // The overlay's attempt to hide main left it on screen.
    X11Windows x11(desktop->display());
    const auto main = x11.find("Tovra");
    ASSERT_TRUE(main);
    EXPECT_TRUE(x11.viewable(*main));
}

TEST_F(AclTest, EachWindowIsRefusedEveryPluginCommandTheTableDoesNotGrantIt) {
    // Every plug-in command the table grants to some window, and the ones
    // pages could name that it grants to none.
    std::vector<std::string> commands;
    for (const std::string& command : shell::capability_table().commands())
        if (command.starts_with("plugin:")) commands.push_back(command);
    for (const char* command :
         {"plugin:window|set_position", "plugin:window|center", "plugin:window|minimize", "plugin:window|unminimize",
          "plugin:window|set_max_size", "plugin:window|set_resizable", "plugin:window|set_decorations",
          "plugin:window|set_title", "plugin:webview|create_webview_window", "plugin:webview|webview_close",
          "plugin:fs|open", "plugin:fs|read", "plugin:fs|seek", "plugin:fs|size", "plugin:fs|lstat", "plugin:fs|fstat",
          "plugin:fs|watch", "plugin:shell|open", "plugin:shell|execute", "plugin:http|fetch",
          "plugin:http|fetch_send", "plugin:http|fetch_read_body", "plugin:http|fetch_cancel"}) {
        ASSERT_FALSE(shell::capability_table().knows(command)) << command;
        commands.emplace_back(command);
    }
    // Only refusals are sent: a granted command would run.
    for (const std::string window : {"main", "overlay"}) {
        ASSERT_TRUE(driver->switch_to_label(window));
        std::size_t refused = 0;
        for (const std::string& command : commands) {
            if (shell::capability_table().allows(command, window)) continue;
            ++refused;
            EXPECT_EQ(driver->invoke(command, {{"path", "/tmp"}, {"label", window}}),
                      (json{{"ok", false}, {"value", refusal(command)}}))
                << window;
        }
        EXPECT_GT(refused, window == "main" ? 20u : 60u) << window;
    }
    X11Windows x11(desktop->display());
    const auto main = x11.find("Tovra");
    ASSERT_TRUE(main);
    EXPECT_TRUE(x11.viewable(*main));
}

TEST_F(AclTest, ADeepCallIsRefusedAndTheApplicationGoesOn) {
    for (const std::string window : {"main", "overlay"}) {
        SCOPED_TRACE(window);
        ASSERT_TRUE(driver->switch_to_label(window));
        for (const std::string command : {"get_dictation_runtime_state", "plugin:event|emit"}) {
            const json answer = post_raw(nested_call(command, 100'000));
            ASSERT_EQ(answer["ok"], false) << answer.dump().substr(0, 200);
            EXPECT_TRUE(answer["value"].get<std::string>().starts_with("malformed call: recursion limit exceeded"))
                << answer["value"];
        }
        // A payload within the limit is still a call.
        EXPECT_EQ(post_raw(nested_call("get_dictation_runtime_state", 100))["ok"], true);
        EXPECT_EQ(driver->invoke("get_dictation_runtime_state")["ok"], true);
    }
}

}  // namespace
}  // namespace tovra::e2e
