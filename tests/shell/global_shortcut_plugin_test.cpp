/*
 * Sends the global shortcut plugin the commands and JSON arguments a page would send, and checks
 * both the answers and what the backend ends up holding. The fixture's tests use a fake backend,
 * on which a test can fire a key or make a registration fail. The last test puts the X11 backend
 * on a private server, so that key events travel from another X client through the grab and the
 * main loop to the page. Native registrations live on the same backend as the page's, and the
 * tests check that the two stay apart.
 */
#include "shell/plugins/global_shortcut_plugin.h"

#include <gtest/gtest.h>

#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/fake_global_shortcuts.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "shell/plugins.h"
#include "shell/plugin_calls.h"

#include "fixtures/main_loop.h"

// Last: Xlib's macros clash with the headers above.
#include "fixtures/xvfb_server.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovra::shell {
namespace {

class PluginCalls : public PagePluginCalls {
public:
    explicit PluginCalls(std::shared_ptr<platform::GlobalShortcuts> backend) {
        register_global_shortcut_plugin(plugins, std::move(backend));
    }
    // Turns "register" into "plugin:global-shortcut|register" before the base class gets it. The
    // window defaults to "main"; the access cases pass "overlay" to get a refusal.
    Answer call(std::string command, nlohmann::json args, std::string window = "main") {
        return PagePluginCalls::call("plugin:global-shortcut|" + command, std::move(args), std::move(window));
    }
};

// Builds the text the host records for one event: window label, event name, then the JSON payload.
// The doubled braces are std::format escapes for literal ones, so id 7 gives
// {"id":7,"shortcut":...}. The order of the keys matters, since the tests compare whole strings.
std::string event(std::string_view shortcut, int id, std::string_view state) {
    return std::format(R"(main {} {{"id":{},"shortcut":"{}","state":"{}"}})", global_shortcut_event, id, shortcut,
                       state);
}

const Answer ok{true, "null"};

// The second part of an answer is JSON text, so the message carries its own quotes and those
// around the shortcut stay escaped. The raw string keeps each backslash as written.
Answer not_allowed(std::string_view shortcut) {
    return {false, std::format(R"("Shortcut \"{}\" is not allowed: a global shortcut needs Control, Alt, AltGr or )"
                               R"(Super, or a function key (F1 to F24), so that it cannot take keys typed in other )"
                               R"(applications")",
                               shortcut)};
}

class GlobalShortcutPluginTest : public ::testing::Test {
protected:
    // Must be declared before page, whose initializer takes this pointer: members are built in
    // declaration order. Test and plugin then act on the same object.
    std::shared_ptr<platform::FakeGlobalShortcuts> backend = std::make_shared<platform::FakeGlobalShortcuts>();
    PluginCalls page{backend};
};

TEST_F(GlobalShortcutPluginTest, PressesAndReleasesReachTheRegisteringWindow) {
    // The handler number 7 comes back as the id in both events below. F8 is registered too but not
    // fired, so it adds none.
    EXPECT_EQ(page.call("register", {{"shortcuts", {"CommandOrControl+Shift+D", "F8"}}, {"handler", 7}}), ok);
    EXPECT_EQ(backend->registered(), (std::vector<std::string>{"CommandOrControl+Shift+D", "F8"}));
    ASSERT_TRUE(backend->fire("CommandOrControl+Shift+D", platform::ShortcutState::pressed));
    ASSERT_TRUE(backend->fire("CommandOrControl+Shift+D", platform::ShortcutState::released));
    EXPECT_EQ(page.host.events(), (std::vector<std::string>{event("CommandOrControl+Shift+D", 7, "Pressed"),
                                                            event("CommandOrControl+Shift+D", 7, "Released")}));
}

TEST_F(GlobalShortcutPluginTest, AnySpellingNamesTheSameShortcut) {
    EXPECT_EQ(page.call("register", {{"shortcuts", "CommandOrControl+Shift+D"}}), ok);
    // Case, modifier order and the CommandOrControl alias make no difference, while leaving out
    // Shift names another shortcut.
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "shift+ctrl+d"}}), (Answer{true, "true"}));
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "Ctrl+D"}}), (Answer{true, "false"}));
    EXPECT_EQ(page.call("register", {{"shortcuts", {"Control+Shift+D"}}}),
              (Answer{false, R"("Shortcut \"Control+Shift+D\" is already registered")"}));
    EXPECT_EQ(page.call("unregister", {{"shortcuts", {"Ctrl+Shift+D"}}}), ok);
    EXPECT_TRUE(backend->registered().empty());
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "CommandOrControl+Shift+D"}}), (Answer{true, "false"}));
}

TEST_F(GlobalShortcutPluginTest, AFailedRegistrationGivesBackWhatTheCallTook) {
    // F7 and F8 come before the failing F9, so neither may stay behind: a list is registered whole
    // or not at all.
    backend->fail_registration("F9", "grabbed by another client");
    EXPECT_EQ(page.call("register", {{"shortcuts", {"F7", "F8", "F9"}}}),
              (Answer{false, R"("grabbed by another client")"}));
    EXPECT_TRUE(backend->registered().empty());
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "F7"}}), (Answer{true, "false"}));
    // Nothing is taken when one text does not parse.
    EXPECT_EQ(page.call("register", {{"shortcuts", {"F7", "Ctrl+Nope"}}}).ok, false);
    EXPECT_TRUE(backend->registered().empty());
}

TEST_F(GlobalShortcutPluginTest, PagesDropOnlyWhatPagesRegistered) {
    // The native toggle key, on the same backend.
    ASSERT_TRUE(backend->register_shortcut("Alt+Space", [](std::string_view, platform::ShortcutState) {}));
    EXPECT_EQ(page.call("register", {{"shortcuts", {"F7", "F8"}}}), ok);
    // The backend holds Alt+Space, yet the answer is false: the plugin reports and releases what
    // pages registered, not everything the backend has.
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "Alt+Space"}}), (Answer{true, "false"}));
    EXPECT_EQ(page.call("unregister", {{"shortcuts", {"Alt+Space"}}}),
              (Answer{false, R"("Shortcut \"Alt+Space\" is not registered")"}));
    EXPECT_EQ(page.call("unregister_all", nlohmann::json::object()), ok);
    EXPECT_EQ(backend->registered(), (std::vector<std::string>{"Alt+Space"}));
}

TEST_F(GlobalShortcutPluginTest, AKeyTheBackendKeepsStaysRegistered) {
    EXPECT_EQ(page.call("register", {{"shortcuts", {"F7", "F8"}}}), ok);
    // F7 cannot be released, but F8 still is. The plugin keeps F7 on its record because the
    // backend has not let go of it.
    backend->fail_unregistration("F7", "connection lost");
    EXPECT_EQ(page.call("unregister_all", nlohmann::json::object()), (Answer{false, R"("connection lost")"}));
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "F7"}}), (Answer{true, "true"}));
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "F8"}}), (Answer{true, "false"}));
}

TEST_F(GlobalShortcutPluginTest, ArgumentsAndWindowsAreChecked) {
    struct Case {
        const char* command;
        nlohmann::json args;
        const char* window;
        Answer answer;
    };
    // The refusals cover window access, a missing argument, a wrong type, a shortcut the page does
    // not hold, and keys that would take typed text. Shift alone does not make a letter
    // acceptable, hence Shift+q.
    const Case cases[] = {
        {"register", {{"shortcuts", {"F7"}}}, "overlay",
         {false, R"("Command plugin:global-shortcut|register not allowed by ACL")"}},
        {"is_registered", {{"shortcut", "F7"}}, "overlay",
         {false, R"("Command plugin:global-shortcut|is_registered not allowed by ACL")"}},
        {"register", nlohmann::json::object(), "main",
         {false, R"("missing argument `shortcuts`: a shortcut or a list of shortcuts")"}},
        {"register", {{"shortcuts", {7}}}, "main", {false, R"("every shortcut must be a string")"}},
        {"is_registered", {{"shortcut", 7}}, "main", {false, R"("missing string argument `shortcut`")"}},
        {"unregister", {{"shortcuts", {"F7"}}}, "main", {false, R"("Shortcut \"F7\" is not registered")"}},
        // Keys that type are refused, and so is the whole list that holds one.
        {"register", {{"shortcuts", {"F7", "A"}}}, "main", not_allowed("A")},
        {"register", {{"shortcuts", "Space"}}, "main", not_allowed("Space")},
        {"register", {{"shortcuts", {"Shift+q"}}}, "main", not_allowed("Shift+q")},
        {"register", {{"shortcuts", {"Enter"}}}, "main", not_allowed("Enter")},
    };
    for (const Case& c : cases) EXPECT_EQ(page.call(c.command, c.args, c.window), c.answer) << c.command;
    const auto invalid = page.call("is_registered", {{"shortcut", "Ctrl+"}});
    EXPECT_FALSE(invalid.ok);
    EXPECT_TRUE(invalid.json.starts_with(R"("Invalid shortcut \"Ctrl+\": )")) << invalid.json;
    // Looked at once after all the cases, so the F7 listed beside A counts too: a refused list
    // must leave nothing behind in the backend.
    EXPECT_TRUE(backend->registrations().empty());
}

TEST(GlobalShortcutPlugin, WithoutABackendEveryCommandSaysSo) {
    PluginCalls page{nullptr};
    EXPECT_EQ(page.call("register", {{"shortcuts", {"F7"}}}),
              (Answer{false, R"("global shortcuts are not available")"}));
}

// The real key grabs: a key pressed and released by another client reaches
// the page as two events; a key the native side holds is refused.
TEST(GlobalShortcutPluginOnX11, PressAndReleaseReachThePage) {
    if (!test::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    test::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    if (!server.answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server.display();
    // Declared before the backend so that it is destroyed after it: the callback given to create()
    // holds a reference to this loop.
    test::MainLoop main{test::x_deadline};
    auto created = platform::X11GlobalShortcuts::create([&](std::function<void()> work) { main.post(std::move(work)); },
                                                        server.display());
    ASSERT_TRUE(created) << created.error();
    std::shared_ptr<platform::GlobalShortcuts> backend = std::move(*created);
    PluginCalls page{backend};

    ASSERT_TRUE(backend->register_shortcut("Ctrl+Shift+D", [](std::string_view, platform::ShortcutState) {}));
    const Answer refused = page.call("register", {{"shortcuts", {"CommandOrControl+Shift+D"}}, {"handler", 1}});
    EXPECT_FALSE(refused.ok) << "the native key was grabbed twice";
    EXPECT_EQ(page.call("is_registered", {{"shortcut", "Ctrl+Shift+D"}}), (Answer{true, "false"}));

    EXPECT_EQ(page.call("register", {{"shortcuts", {"CommandOrControl+Alt+K"}}, {"handler", 3}}), ok);
    // A second connection, so that the key events come from a client other than the one holding
    // the grab.
    Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_NE(other, nullptr);
    const std::vector<KeySym> keys{XK_Control_L, XK_Alt_L, XK_k};
    auto key = [&](KeySym keysym, bool down) {
        XTestFakeKeyEvent(other, XKeysymToKeycode(other, keysym), down ? True : False, CurrentTime);
        // Waits until the server has handled this event before the next one is sent.
        XSync(other, False);
    };
    for (const KeySym k : keys) key(k, true);
    // Released in reverse, so K goes up while Control and Alt are still down.
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) key(*k, false);
    XCloseDisplay(other);

    // The backend hands its work to main, so the events are awaited by turning this loop.
    EXPECT_TRUE(main.run_until([&] { return page.host.events().size() >= 2; }));
    EXPECT_EQ(page.host.events(), (std::vector<std::string>{event("CommandOrControl+Alt+K", 3, "Pressed"),
                                                            event("CommandOrControl+Alt+K", 3, "Released")}));
    EXPECT_EQ(page.call("unregister_all", nlohmann::json::object()), ok);
    // Another spelling of the shortcut just dropped, so a grab or a record left behind would make
    // this call fail.
    EXPECT_EQ(page.call("register", {{"shortcuts", {"Ctrl+Alt+K"}}}), ok) << "unregister_all kept the grab";
}

}  // namespace
}  // namespace tovra::shell
