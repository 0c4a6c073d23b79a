/*
 * Calls the dialog commands the way the page does and checks both sides: the JSON text that comes
 * back and the request that reaches the fake dialogs. A test presets an answer in the shared
 * FakeDialogs, calls through page, then reads the latest recorded request with last_request.
 * Opened paths also arrive through the callback given at registration, which gathers them in
 * picked. The rejection tests rely on the record of requests staying empty, which shows that a
 * refused call got no further than its checks.
 */
#include <gtest/gtest.h>

#include <format>
#include <variant>

#include "platform/fake/fake_dialogs.h"
#include "plugin_call.h"
#include "shell/plugins/dialog_plugin.h"

namespace tovra::shell {
namespace {

using nlohmann::json;
using platform::FakeDialogs;
using platform::MessageKind;
using platform::MessageRequest;
using platform::OpenRequest;
using platform::SaveRequest;

class DialogPluginTest : public ::testing::Test {
protected:
    DialogPluginTest() {
        register_dialog_plugin(page.plugins, dialogs, [this](const std::string& path, core::GrantAccess access) {
            // What is opened is given to read, never to write.
            EXPECT_EQ(access, core::GrantAccess::read) << path;
            picked.push_back(path);
        });
    }

    // Gives back a default request when nothing was asked or the latest request is of another
    // kind, so the caller's comparison still runs. The early return is needed because EXPECT does
    // not stop and back() on an empty list is undefined; ASSERT cannot be used in a function that
    // returns a value.
    template <class Request>
    Request last_request() {
        EXPECT_FALSE(dialogs->asked.empty());
        if (dialogs->asked.empty()) return {};
        EXPECT_EQ(dialogs->asked.back().window_label, "main");
        const auto* request = std::get_if<Request>(&dialogs->asked.back().request);
        EXPECT_NE(request, nullptr);
        return request ? *request : Request{};
    }

    test::PluginCaller page;
    // Shared with the plugin, so a test can change the answers after registration.
    std::shared_ptr<FakeDialogs> dialogs = std::make_shared<FakeDialogs>();
    std::vector<std::string> picked;
};

TEST_F(DialogPluginTest, OpenPassesTheOptionsAndAnswersOnePathAListOrNull) {
    struct Case {
        json options;
        std::vector<std::string> chosen;
        OpenRequest request;
        std::string answer;
    };
    // In the expected request the last two flags are directory, then multiple, the reverse of
    // their order in the first options. An empty chosen list answers null whether or not multiple
    // is set.
    const std::vector<Case> cases{
        {{{"title", "Select Whisper File"},
          {"filters", {{{"name", "Whisper Files"}, {"extensions", {"bin", "gguf"}}}}},
          {"multiple", false},
          {"directory", false}},
         {"/models/a.bin"},
         {"Select Whisper File", {{"Whisper Files", {"bin", "gguf"}}}, "", false, false},
         R"("/models/a.bin")"},
        {{{"title", "Select Parakeet Directory"}, {"directory", true}, {"defaultPath", "/models"}},
         {"/models/parakeet"},
         {"Select Parakeet Directory", {}, "/models", true, false},
         R"("/models/parakeet")"},
        {{{"multiple", true}}, {"/a", "/b c"}, {"", {}, "", false, true}, R"(["/a","/b c"])"},
        // Cancelled.
        {{{"multiple", true}}, {}, {"", {}, "", false, true}, "null"},
        {json::object(), {}, {}, "null"},
    };
    for (const Case& c : cases) {
        dialogs->open_answer = c.chosen;
        // The callback only appends, so paths from the previous case would otherwise be compared
        // again.
        picked.clear();
        EXPECT_EQ(page.call("plugin:dialog|open", {{"options", c.options}}), (Answer{true, c.answer})) << c.options;
        EXPECT_EQ(last_request<OpenRequest>(), c.request) << c.options;
        EXPECT_EQ(picked, c.chosen) << c.options;
    }
    // The options may be left out whole.
    dialogs->open_answer = {"/x"};
    EXPECT_EQ(page.call("plugin:dialog|open", json::object()), (Answer{true, R"("/x")"}));
    EXPECT_EQ(last_request<OpenRequest>(), OpenRequest{});
}

TEST_F(DialogPluginTest, SaveAnswersThePathOrNull) {
    dialogs->save_answer = "/home/u/notes.md";
    const json options{{"title", "Save"},
                       {"defaultPath", "/home/u/x.md"},
                       {"filters", {{{"name", "Notes"}, {"extensions", {"md"}}}}}};
    EXPECT_EQ(page.call("plugin:dialog|save", {{"options", options}}), (Answer{true, R"("/home/u/notes.md")"}));
    EXPECT_EQ(last_request<SaveRequest>(),
              (SaveRequest{"Save", {{"Notes", {"md"}}}, "/home/u/x.md"}));
    // With no path set the dialog counts as cancelled, which is a successful call answering null,
    // not a rejection.
    dialogs->save_answer.reset();
    EXPECT_EQ(page.call("plugin:dialog|save", {{"options", options}}), (Answer{true, "null"}));
    // A save dialog is no pick to read from.
    EXPECT_TRUE(picked.empty());
}

TEST_F(DialogPluginTest, MessageBoxesTakeTheirLabelsAndAnswerThePress) {
    struct Case {
        std::string command;
        json args;
        bool pressed_ok;
        MessageRequest request;
        std::string answer;
    };
    // Labels left out fall back by command: Yes and No for ask, Ok and Cancel for confirm, Ok and
    // no second button for message. A null title counts as absent, and markup in the text reaches
    // the request unchanged. The message command answers "Ok" whatever its label and press: the
    // last case has the label Fine and pressed_ok false.
    const std::vector<Case> cases{
        {"ask",
         {{"message", "Delete <b>it</b>?"}, {"title", "Tovra"}, {"kind", "warning"}, {"yesButtonLabel", "Delete"},
          {"noButtonLabel", "Keep"}},
         true,
         {"Tovra", "Delete <b>it</b>?", MessageKind::warning, "Delete", "Keep"},
         "true"},
        {"ask", {{"message", "Sure?"}}, false, {"", "Sure?", MessageKind::info, "Yes", "No"}, "false"},
        {"confirm",
         {{"message", "Reset?"}, {"kind", "error"}, {"okButtonLabel", "Reset"}, {"cancelButtonLabel", "Back"}},
         true,
         {"", "Reset?", MessageKind::error, "Reset", "Back"},
         "true"},
        {"confirm",
         {{"message", "Go?"}, {"title", nullptr}},
         false,
         {"", "Go?", MessageKind::info, "Ok", "Cancel"},
         "false"},
        {"message",
         {{"message", "Done"}, {"kind", "info"}},
         true,
         {"", "Done", MessageKind::info, "Ok", std::nullopt},
         R"("Ok")"},
        {"message",
         {{"message", "Done"}, {"okButtonLabel", "Fine"}},
         false,
         {"", "Done", MessageKind::info, "Fine", std::nullopt},
         R"("Ok")"},
    };
    for (const Case& c : cases) {
        dialogs->message_answer = c.pressed_ok;
        EXPECT_EQ(page.call("plugin:dialog|" + c.command, c.args), (Answer{true, c.answer})) << c.args;
        EXPECT_EQ(last_request<MessageRequest>(), c.request) << c.args;
    }
}

TEST_F(DialogPluginTest, BadArgumentsAndFailuresAreRejectionsAndShowNothing) {
    // Each entry breaks one rule: a value of the wrong type, a filter without extensions, an
    // extension that is not a string, a missing message or an unknown kind.
    const std::vector<std::pair<std::string, json>> bad{
        {"open", {{"options", "x"}}},
        {"open", {{"options", {{"title", 3}}}}},
        {"open", {{"options", {{"multiple", "yes"}}}}},
        {"open", {{"options", {{"filters", {{{"name", "A"}}}}}}}},
        {"open", {{"options", {{"filters", {{{"name", "A"}, {"extensions", {1}}}}}}}}},
        {"save", {{"options", {{"defaultPath", 1}}}}},
        {"ask", json::object()},
        {"confirm", {{"message", "x"}, {"kind", "question"}}},
        {"message", {{"message", "x"}, {"okButtonLabel", false}}},
    };
    for (const auto& [command, args] : bad) {
        const Answer answer = page.call("plugin:dialog|" + command, args);
        EXPECT_FALSE(answer.ok) << command << " " << args;
    }
    EXPECT_TRUE(dialogs->asked.empty());

    dialogs->failure = "no display";
    // A failing dialog rejects with the failure text as a JSON string. For confirm this must stay
    // distinct from false, which would read as a press of Cancel.
    EXPECT_EQ(page.call("plugin:dialog|open", json::object()), (Answer{false, R"("no display")"}));
    EXPECT_EQ(page.call("plugin:dialog|confirm", {{"message", "x"}}), (Answer{false, R"("no display")"}));
    EXPECT_TRUE(picked.empty());
}

TEST_F(DialogPluginTest, OnlyTheMainWindowOpensDialogs) {
    // Each command gets a message, so ask, confirm and message cannot be refused merely for
    // lacking one, and the exact text shows that the window label decided.
    for (const char* command : {"open", "save", "ask", "confirm", "message"})
        EXPECT_EQ(page.call(std::string("plugin:dialog|") + command, {{"message", "x"}}, "overlay"),
                  (Answer{false, std::format(R"("Command plugin:dialog|{} not allowed by ACL")", command)}));
    EXPECT_TRUE(dialogs->asked.empty());
}

}  // namespace
}  // namespace tovra::shell
