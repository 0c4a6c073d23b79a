/*
 * Follows calls from a page to their answer: the message is parsed, the router checks the window
 * and origin against the capability table, and the call goes to a plug-in or to the application's
 * dispatcher. A fake host journals what window commands did and which events were sent, and
 * app_calls lists what reached the dispatcher, so the tests can prove that a refused call had no
 * effect. The rest covers the parts around the router: event listeners, the reply that must answer
 * once, and the scripts sent back to the page.
 */
#include <gtest/gtest.h>

#include <format>
#include <optional>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "shell/fake_host.h"
#include "shell/js_bridge.h"
#include "shell/plugins.h"

namespace tovra::shell {
namespace {

class RouterTest : public ::testing::Test {
protected:
    RouterTest() {
        register_builtin_plugins(plugins);
        harness.app_handler = [this](Invocation& taken) {
            // Noted before the handler decides, so commands it declines are listed as well.
            // Returning false makes the router answer "not found".
            app_calls.push_back(taken.command);
            if (taken.command != "get_fn_key_listener_readiness") return false;
            taken.reply.resolve_json(R"({"listenerReady":true})");
            return true;
        };
    }

    // Routes one call from the window and returns its answer.
    Answer call(std::string command, nlohmann::json args, std::string window = "main", bool own_origin = true) {
        return harness.call(std::move(command), std::move(args), std::move(window), own_origin);
    }

    // Must stay above the references, which bind to its members in order of declaration.
    PluginHarness harness;
    FakeHost& host = harness.host;
    EventListeners& listeners = harness.listeners;
    PluginRegistry& plugins = harness.plugins;
    std::vector<std::string> app_calls;
};

TEST_F(RouterTest, ApplicationCommandsAreCheckedAgainstTheCallingWindow) {
    EXPECT_EQ(call("get_fn_key_listener_readiness", {}), (Answer{true, R"({"listenerReady":true})"}));
    // The first name was just granted to main, so its refusal here comes from the window alone.
    const std::vector<std::string> refused = {"get_fn_key_listener_readiness", "execute_command", "spawn_command",
                                              "write_runtime_config", "write_markdown_files", "download_model_file",
                                              "send_sigint", "start_dictation"};
    for (const std::string& command : refused)
        EXPECT_EQ(call(command, {{"command", "id"}}, "overlay"),
                  (Answer{false, std::format(R"("Command {} not allowed by ACL")", command)}));
    // Known, and granted to no window: refused to main as well, never
    // handed on.
    for (const std::string command : {"spawn_command", "send_sigint", "get_build_info"})
        EXPECT_EQ(call(command, {{"command", "id"}}),
                  (Answer{false, std::format(R"("Command {} not allowed by ACL")", command)}));
    // Granted to the overlay: handed on (this fake dispatcher answers only
    // get_fn_key_listener_readiness).
    EXPECT_EQ(call("get_dictation_runtime_state", {}, "overlay"),
              (Answer{false, R"("Command get_dictation_runtime_state not found")"}));
    // A name that no window holds is one nobody handles, from any window.
    EXPECT_EQ(call("start_Dictation", {}), (Answer{false, R"("Command start_Dictation not found")"}));
    EXPECT_EQ(call("start_Dictation", {}, "overlay"), (Answer{false, R"("Command start_Dictation not found")"}));
    // Only the two granted calls got this far. Neither the refused commands nor the unknown
    // start_Dictation were offered to the dispatcher.
    EXPECT_EQ(app_calls, (std::vector<std::string>{"get_fn_key_listener_readiness", "get_dictation_runtime_state"}));
}

TEST_F(RouterTest, PluginCommandsAreCheckedAgainstTheCallingWindow) {
    EXPECT_EQ(call("plugin:window|set_size", {{"width", 500}, {"height", 720}}, "overlay"),
              (Answer{false, R"("Command plugin:window|set_size not allowed by ACL")"}));
    EXPECT_EQ(call("plugin:http|fetch", {{"url", "https://example.com"}}),
              (Answer{false, R"("Command plugin:http|fetch not allowed by ACL")"}));
    // Without a label the command acts on the calling window, which is why the journal names main.
    EXPECT_EQ(call("plugin:window|set_size", {{"width", 500}, {"height", 720}}), (Answer{true, "null"}));
    // Granted but not part of this shell.
    EXPECT_EQ(call("plugin:fs|exists", {{"path", "/"}}), (Answer{false, R"("Command plugin:fs|exists not found")"}));
    // One entry for three window and plug-in calls from main and one from the overlay: the refused
    // and unhandled ones left no trace.
    EXPECT_EQ(host.journal(), (std::vector<std::string>{"main:set_size 500x720"}));
    EXPECT_TRUE(app_calls.empty());
}

// Work that can take long goes to the worker and is answered from there;
// the rest is answered before the route returns.
TEST_F(RouterTest, CommandsMarkedForTheWorkerAreHandedToItAndAnsweredThere) {
    // The built-in plug-ins have no handler for this command, so the test supplies one and marks
    // it for the worker.
    plugins.add("plugin:fs|exists", [](PluginCall& call) -> PluginResult { return call.args["path"] == "/x"; },
                RunOn::worker);
    std::vector<std::move_only_function<void()>> queued;
    // Built by hand because the harness gives its router no worker. Jobs are only stored, so the
    // test decides when the work runs.
    const Router router{capability_table(), plugins, host, listeners, nullptr,
                        [&](std::move_only_function<void()> job) { queued.push_back(std::move(job)); }};
    std::vector<Answer> answers;
    const auto route = [&](std::string command, nlohmann::json args) {
        router.route(Invocation{.command = command,
                                .arguments = std::move(args),
                                .bytes_payload = false,
                                .window_label = "main",
                                .reply = Reply(command, [&](Answer a) { answers.push_back(std::move(a)); })},
                     true);
    };
    route("plugin:fs|exists", {{"path", "/x"}});
    EXPECT_TRUE(answers.empty());
    ASSERT_EQ(queued.size(), 1u);
    route("plugin:window|show", nlohmann::json::object());
    // The later call is answered first: it runs during route, while the earlier one still waits in
    // the queue.
    EXPECT_EQ(answers, (std::vector<Answer>{{true, "null"}}));
    queued.front()();
    EXPECT_EQ(answers, (std::vector<Answer>{{true, "null"}, {true, "true"}}));
    // Still one job, so the window command never went through the queue.
    EXPECT_EQ(queued.size(), 1u);
}

TEST_F(RouterTest, PagesOfAnotherOriginReachNothing) {
    // Main is normally granted this command; only the origin flag has changed.
    EXPECT_EQ(call("get_fn_key_listener_readiness", {}, "main", false),
              (Answer{false, R"("Command get_fn_key_listener_readiness not allowed by ACL")"}));
    EXPECT_EQ(call("plugin:event|listen", {{"event", "x"}, {"handler", 1}}, "main", false).ok, false);
    EXPECT_TRUE(app_calls.empty());
    // The refused listen call must leave no listener behind, not merely report failure.
    EXPECT_FALSE(listeners.listens("main", "x"));
}

TEST_F(RouterTest, WindowCommandsActOnTheNamedWindowOrTheCaller) {
    EXPECT_TRUE(call("plugin:window|show", {{"label", "overlay"}}).ok);
    // No label here, so the caller itself is meant, as the journal shows with main.
    EXPECT_TRUE(call("plugin:window|set_always_on_top", {{"value", true}}).ok);
    EXPECT_TRUE(call("plugin:window|hide", {{"label", "overlay"}}).ok);
    EXPECT_EQ(call("plugin:window|is_visible", {{"label", "overlay"}}), (Answer{true, "false"}));
    EXPECT_EQ(call("plugin:window|get_all_windows", {}), (Answer{true, R"(["main","overlay"])"}));
    // Main may show windows, but the label is checked too, and a window outside its grant gets the
    // same refusal as a forbidden command.
    EXPECT_EQ(call("plugin:window|show", {{"label", "picker"}}),
              (Answer{false, R"("Command plugin:window|show not allowed by ACL")"}));
    // A negative size and a missing value fail before the host is touched; neither appears in the
    // journal.
    EXPECT_FALSE(call("plugin:window|set_size", {{"width", -1}, {"height", 5}}).ok);
    EXPECT_FALSE(call("plugin:window|set_always_on_top", {}).ok);
    // The overlay acts on no window, itself included.
    for (const char* command : {"plugin:window|hide", "plugin:window|show", "plugin:window|is_visible"})
        for (const char* label : {"main", "overlay"})
            EXPECT_EQ(call(command, {{"label", label}}, "overlay"),
                      (Answer{false, std::format(R"("Command {} not allowed by ACL")", command)}));
    // Main may resize itself, as another test shows, but not the overlay.
    EXPECT_EQ(call("plugin:window|set_size", {{"label", "overlay"}, {"width", 5}, {"height", 5}}),
              (Answer{false, R"("Command plugin:window|set_size not allowed by ACL")"}));
    // Only the three successful changes are journaled; the queries and refused calls add nothing.
    EXPECT_EQ(host.journal(), (std::vector<std::string>{"overlay:show", "main:always_on_top", "overlay:hide"}));
}

TEST_F(RouterTest, EventsReachTheWindowsThatListen) {
    // The handler number comes back as the event id, and unlisten below needs the same 7.
    EXPECT_EQ(call("plugin:event|listen", {{"event", "dictation:state-changed"}, {"handler", 7}}, "overlay"),
              (Answer{true, "7"}));
    EXPECT_TRUE(listeners.listens("overlay", "dictation:state-changed"));
    EXPECT_FALSE(listeners.listens("main", "dictation:state-changed"));
    EXPECT_TRUE(call("plugin:event|emit", {{"event", "dictation-pasted"}}).ok);
    EXPECT_TRUE(call("plugin:event|emit_to", {{"target", "overlay"}, {"event", "e"}, {"payload", {{"a", 1}}}}).ok);
    // An emit without a target is recorded under an asterisk, and an absent payload is sent as
    // null.
    EXPECT_EQ(host.events(), (std::vector<std::string>{"* dictation-pasted null", R"(overlay e {"a":1})"}));
    EXPECT_TRUE(call("plugin:event|unlisten", {{"event", "dictation:state-changed"}, {"eventId", 7}}, "overlay").ok);
    EXPECT_FALSE(listeners.listens("overlay", "dictation:state-changed"));
    // Refused because there is no handler to deliver to.
    EXPECT_FALSE(call("plugin:event|listen", {{"event", "e"}}).ok);
}

TEST(EventListeners, AReloadedPageListensToNothing) {
    EventListeners listeners;
    listeners.listen("main", "a", 1);
    listeners.listen("main", "a", 2);
    listeners.unlisten("main", "a", 1);
    // Removing handler 1 leaves handler 2, so the window still listens until clear drops
    // everything it had.
    EXPECT_TRUE(listeners.listens("main", "a"));
    listeners.clear("main");
    EXPECT_FALSE(listeners.listens("main", "a"));
}

TEST(Reply, AnswersExactlyOnce) {
    std::vector<Answer> answers;
    {
        // The first answer wins: the reject after it is ignored, and so is the end of the scope.
        Reply reply("write_text", [&](Answer a) { answers.push_back(std::move(a)); });
        reply.resolve_json("null");
        reply.reject("too late");
    }
    {
        // Never answered, so its destruction sends a failure and the page is not left waiting.
        Reply dropped("stop_recording", [&](Answer a) { answers.push_back(std::move(a)); });
    }
    {
        Reply replaced("start_recording", [&](Answer a) { answers.push_back(std::move(a)); });
        // Assigning over an unanswered reply answers the old one at once. That is why "lost its
        // reply" comes before "done" in the list.
        replaced = Reply("other", [&](Answer a) { answers.push_back(std::move(a)); });
        replaced.reject("done");
    }
    EXPECT_EQ(answers, (std::vector<Answer>{{true, "null"},
                                            {false, R"("command stop_recording ended without an answer")"},
                                            {false, R"("command start_recording lost its reply")"},
                                            {false, R"("done")"}}));
}

// A payload nested `depth` arrays deep.
std::string nested_call(std::size_t depth) {
    // The text before the first bracket is 34 characters long, so array number n opens at column
    // 34 + n.
    return R"({"cmd":"get_build_info","payload":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(JsBridge, CallMessagesAreReadWithABoundedDepth) {
    const auto plain = parse_call_message(R"({"cmd":"write_text","payload":{"text":"a"}})");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->command, "write_text");
    EXPECT_EQ(plain->arguments, (nlohmann::json{{"text", "a"}}));
    EXPECT_FALSE(plain->bytes_payload);

    const auto bytes = parse_call_message(R"({"cmd":"x","bytes":[1,2]})");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->bytes_payload);
    // The byte contents are not put into the arguments; the flag alone tells that the payload was
    // bytes.
    EXPECT_EQ(bytes->arguments, nlohmann::json::object());
    EXPECT_EQ(parse_call_message(R"({"cmd":"x"})")->arguments, nlohmann::json::object());

    // The message's own object and 126 arrays are the most the reader takes.
    const auto deepest = parse_call_message(nested_call(126));
    ASSERT_TRUE(deepest.has_value()) << deepest.error();
    EXPECT_TRUE(deepest->arguments.is_array());

    // With the outer object, the 127th array is level 128 and opens at column 34 + 127 = 161.
    // Reading stops there, so 100,000 arrays give the same message as 127 and cannot exhaust the
    // stack. The trailing text starts at column 13, after 11 characters of object and a space.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {nested_call(127), "malformed call: recursion limit exceeded at line 1 column 161"},
        {nested_call(100'000), "malformed call: recursion limit exceeded at line 1 column 161"},
        {R"({"cmd":1})", "malformed call"},
        {R"(["cmd"])", "malformed call"},
        {R"({"cmd":"x"} trailing)", "malformed call: trailing characters at line 1 column 13"},
        {"", "malformed call: EOF while parsing a value at line 1 column 0"},
    };
    for (const auto& [text, message] : refused) {
        const auto call = parse_call_message(text);
        // Only the first 40 characters are printed, which keeps the hugely nested text out of a
        // failure message.
        ASSERT_FALSE(call.has_value()) << text.substr(0, 40);
        EXPECT_EQ(call.error(), message) << text.substr(0, 40);
    }
}

TEST(JsBridge, ScriptsCarryNamesAndValuesAsJson) {
    // The name is escaped as a JSON string, so a quote in it cannot end the script's literal. The
    // payload is already JSON and goes in unchanged.
    EXPECT_EQ(event_delivery_script("a\"b", R"({"x":1})"),
              R"(window.__TOVRA_IPC__ && window.__TOVRA_IPC__.deliver("a\"b", {"x":1});)");
    // The value is also inserted as ready JSON; passing plain text would give a broken envelope.
    EXPECT_EQ(reply_envelope(false, R"("Command x not found")"), R"({"ok":false,"value":"Command x not found"})");
    const std::string script = bridge_script("over\"lay");
    EXPECT_NE(script.find("function installTovraBridge"), std::string::npos);
    // The window label is escaped in the same way before it becomes an argument of the install
    // call.
    EXPECT_NE(script.find(R"(installTovraBridge(window, "over\"lay", window.webkit.messageHandlers.tovra, "linux");)"),
              std::string::npos);
}

}  // namespace
}  // namespace tovra::shell
