// The desktop plug-ins answering the main window's page in the real
// application: each call is made from the page and its effect checked where
// it lands (a dialog on the display, the session bus, the config folder, the
// X clipboard, a key grab, the process).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/keys.h"
#include "e2e/selections.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"
#include "fixtures/pulse_server.h"

namespace tovra::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class PluginsTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<Desktop>();
        launch(app_binary());
    }

    // The application (or a program that starts it) launched by the driver,
    // its main page loaded and answering.
    void launch(const fs::path& program) {
        driver = std::make_unique<WebDriver>(*desktop, program);
        // A set-up machine: a first launch would leave "/" for the set-up
        // screen, and the page's resources and listeners with it. No toggle
        // shortcut: its default key is the one the shortcut test grabs.
        json config = set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, desktop->root() / "recordings");
        config["shortcuts.global.toggleManualRecording"] = nullptr;
        ASSERT_TRUE(start_configured(*driver, config)) << desktop->read_output("webdriver");
    }

    json invoke_ok(const std::string& command, const json& args = json::object()) {
        const json answer = driver->invoke(command, args);
        EXPECT_EQ(answer["ok"], true) << command << ": " << answer;
        return answer["value"];
    }

    // A call whose answer waits for the user (a dialog): made without
    // waiting, its answer fetched by `answer_to`.
    void begin(const std::string& key, const std::string& command, const json& args) {
        ASSERT_EQ(driver->execute(R"(
            const [key, command, args] = arguments;
            window.__answers = window.__answers || {};
            window.__TOVRA_IPC__.invoke(command, args).then(
                (value) => { window.__answers[key] = { ok: true, value }; },
                (value) => { window.__answers[key] = { ok: false, value }; });
            return true;)",
                                  json::array({key, command, args})),
                  true);
    }
    json answer_to(const std::string& key) {
        json answer;
        eventually([&] {
            answer = driver->execute("return (window.__answers || {})[arguments[0]] || null;", json::array({key}));
            return !answer.is_null();
        });
        return answer;
    }

    // The page collects the payloads of `event` from now on.
    void listen(const std::string& event) {
        ASSERT_EQ(driver->execute_async(R"(
            const [name, done] = [arguments[0], arguments[arguments.length - 1]];
            window.__heard = window.__heard || {};
            window.__heard[name] = [];
            window.__TOVRA_IPC__.listen(name, (event) => window.__heard[name].push(event.payload))
                .then(() => done(true), (error) => done(String(error)));)",
                                        json::array({event})),
                  true);
    }
    json heard(const std::string& event) {
        return driver->execute("return window.__heard[arguments[0]];", json::array({event}));
    }

    void focus_dialog(const std::string& title) {
        ASSERT_TRUE(X11Windows(desktop->display()).focus_when_shown(title)) << title;
    }

    Keys& keys() {
        if (!keys_) keys_ = std::make_unique<Keys>(desktop->display());
        return *keys_;
    }

    bool on_screen(const std::string& title) {
        X11Windows x11(desktop->display());
        const auto window = x11.find(title);
        return window && x11.viewable(*window);
    }

    // Whether a call on the desktop's session bus is answered, with `shown`
    // in the reply. A mock server owns its name before its template has
    // added the methods: a client that came sooner would be refused.
    bool bus_answers(const std::string& name, const std::string& path, const std::string& method,
                     const std::vector<std::string>& args, const std::string& shown) {
        std::vector<std::string> argv{"dbus-send", "--session", "--print-reply", "--dest=" + name, path, method};
        argv.insert(argv.end(), args.begin(), args.end());
        const auto reply = desktop->run(argv, "dbus-send");
        return reply && reply->contains(shown);
    }

    std::string log() const { return file_text(desktop->log_file()); }

    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<WebDriver> driver;
    std::unique_ptr<Keys> keys_;
};

TEST_F(PluginsTest, DialogsShowOnTheDisplayAndThePageGetsWhatTheUserAnswered) {
    const fs::path folder = desktop->root() / "notes";
    fs::create_directories(folder);
    const fs::path note = folder / "picked-note.md";
    std::ofstream(note) << "# a note\n";

    // The file chooser starts in the folder; the user types the file's path.
    begin("open", "plugin:dialog|open", {{"options", {{"title", "Pick a note"}, {"defaultPath", folder.string()}}}});
    ASSERT_NO_FATAL_FAILURE(focus_dialog("Pick a note"));
    keys().chord({"Control_L", "l"});
    keys().type(note.string());
    keys().chord({"Return"});
    EXPECT_EQ(answer_to("open"), (json{{"ok", true}, {"value", note.string()}}))
        << "chooser still on screen: " << on_screen("Pick a note");
    EXPECT_TRUE(eventually([&] { return !on_screen("Pick a note"); }));
    // What the user picked, the page may now read.
    EXPECT_EQ(invoke_ok("plugin:fs|read_text_file", {{"path", note.string()}}), "# a note\n");

    // Return presses the default (yes, ok) button; Escape dismisses.
    struct Case {
        std::string command;
        std::string title;
        std::string key;
        json value;
    };
    const std::vector<Case> cases = {
        {"plugin:dialog|ask", "Delete the note?", "Return", true},
        {"plugin:dialog|ask", "Keep the note?", "Escape", false},
        {"plugin:dialog|confirm", "Replace the model?", "Return", true},
        {"plugin:dialog|message", "Saved", "Return", "Ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        begin(c.title, c.command, {{"message", "It cannot be undone."}, {"title", c.title}, {"kind", "warning"}});
        ASSERT_NO_FATAL_FAILURE(focus_dialog(c.title));
        keys().chord({c.key.c_str()});
        EXPECT_EQ(answer_to(c.title), (json{{"ok", true}, {"value", c.value}}));
        EXPECT_TRUE(eventually([&] { return !on_screen(c.title); }));
    }
}

TEST_F(PluginsTest, ANotificationReachesTheSessionsNotificationServer) {
    Process server = desktop->start({"python3", "-m", "dbusmock", "--template", "notification_daemon"},
                                    "notification-server");
    ASSERT_TRUE(eventually([&] {
        return bus_answers("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                           "org.freedesktop.Notifications.GetServerInformation", {}, "mock-notify");
    }))
        << desktop->read_output("notification-server");

    EXPECT_EQ(invoke_ok("plugin:notification|notify",
                        {{"options", {{"id", 41}, {"title", "Transcript saved"}, {"body", "Five words in a note"}}}}),
              nullptr);
    // The server logs each call with its arguments: app name, replaced id,
    // icon, summary, body.
    const std::regex call(R"(Notify "Tovra" 0 "[^"]*" "Transcript saved" "Five words in a note")");
    EXPECT_TRUE(eventually([&] { return std::regex_search(desktop->read_output("notification-server"), call); }))
        << desktop->read_output("notification-server");
    EXPECT_EQ(invoke_ok("plugin:notification|get_active"),
              json::array({{{"id", 41}, {"title", "Transcript saved"}, {"body", "Five words in a note"}}}));
}

TEST_F(PluginsTest, StartAtLoginIsAnAutostartEntryThatRunsThisExecutable) {
    const fs::path entry = desktop->root() / "config" / "autostart" / "com.tovra.app.desktop";
    EXPECT_EQ(invoke_ok("plugin:autostart|is_enabled"), false);

    EXPECT_EQ(invoke_ok("plugin:autostart|enable"), nullptr);
    EXPECT_EQ(invoke_ok("plugin:autostart|is_enabled"), true);
    const std::string text = file_text(entry);
    std::smatch exec;
    ASSERT_TRUE(std::regex_search(text, exec, std::regex("\nExec=\"([^\"]+)\"\n"))) << text;
    EXPECT_TRUE(fs::equivalent(fs::path(exec[1].str()), app_binary())) << exec[1];
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;

    EXPECT_EQ(invoke_ok("plugin:autostart|disable"), nullptr);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(invoke_ok("plugin:autostart|is_enabled"), false);
}

TEST_F(PluginsTest, ClipboardTextCrossesToAndFromOtherXClients) {
    const std::string written = "caf\u00e9 \u2014 copied by the page";
    EXPECT_EQ(invoke_ok("plugin:clipboard-manager|write_text", {{"text", written}}), nullptr);
    EXPECT_TRUE(eventually([&] { return selection_contents(*desktop) == written; }))
        << selection_contents(*desktop);

    const std::string copied = "na\u00efve \u2014 copied by another client";
    const fs::path file = desktop->root() / "copied.txt";
    std::ofstream(file, std::ios::binary) << copied;
    const auto owned = own_selection(*desktop, file);
    ASSERT_TRUE(owned) << owned.error();
    EXPECT_TRUE(eventually([&] { return driver->invoke("plugin:clipboard-manager|read_text")["value"] == copied; }))
        << driver->invoke("plugin:clipboard-manager|read_text");
}

TEST_F(PluginsTest, GlobalShortcutPressesAndReleasesReachThePageUntilUnregistered) {
    listen("tovra://global-shortcut");
    EXPECT_EQ(invoke_ok("plugin:global-shortcut|register", {{"shortcuts", {"Control+Shift+F8"}}, {"handler", 7}}),
              nullptr);
    EXPECT_EQ(invoke_ok("plugin:global-shortcut|register", {{"shortcuts", {"Alt+F9"}}, {"handler", 8}}), nullptr);
    EXPECT_EQ(invoke_ok("plugin:global-shortcut|is_registered", {{"shortcut", "ctrl+shift+f8"}}), true);

    const json pressed = {{"shortcut", "Control+Shift+F8"}, {"id", 7}, {"state", "Pressed"}};
    const json released = {{"shortcut", "Control+Shift+F8"}, {"id", 7}, {"state", "Released"}};
    keys().press("Control_L");
    keys().press("Shift_L");
    keys().press("F8");
    EXPECT_TRUE(eventually([&] { return heard("tovra://global-shortcut") == json::array({pressed}); }))
        << heard("tovra://global-shortcut");
    keys().release("F8");
    keys().release("Shift_L");
    keys().release("Control_L");
    EXPECT_TRUE(eventually([&] { return heard("tovra://global-shortcut") == json::array({pressed, released}); }))
        << heard("tovra://global-shortcut");

    // Unregistered, the keys reach the page no more. The other shortcut,
    // pressed after them, shows that they would have arrived by then.
    EXPECT_EQ(invoke_ok("plugin:global-shortcut|unregister", {{"shortcuts", {"CommandOrControl+Shift+F8"}}}), nullptr);
    keys().chord({"Control_L", "Shift_L", "F8"});
    keys().chord({"Alt_L", "F9"});
    const json expected = {pressed, released, {{"shortcut", "Alt+F9"}, {"id", 8}, {"state", "Pressed"}},
                           {{"shortcut", "Alt+F9"}, {"id", 8}, {"state", "Released"}}};
    EXPECT_TRUE(eventually([&] { return heard("tovra://global-shortcut").size() >= 4; }));
    EXPECT_EQ(heard("tovra://global-shortcut"), expected);
    EXPECT_EQ(invoke_ok("plugin:global-shortcut|is_registered", {{"shortcut", "Control+Shift+F8"}}), false);
}

TEST_F(PluginsTest, ATrayThePageMakesHoldsItsMenu) {
    const json menu = invoke_ok("plugin:menu|new", {{"kind", "Menu"},
                                                    {"options",
                                                     {{"items",
                                                       {{{"id", "open"}, {"text", "Open"}},
                                                        {{"item", "Separator"}},
                                                        {{"id", "quit"}, {"text", "Quit"}}}}}}});
    ASSERT_TRUE(menu.is_array() && menu.size() == 2 && menu[0].is_number_unsigned() && menu[1].is_string()) << menu;
    const json tray = invoke_ok("plugin:tray|new", {{"options", {{"id", "e2e-tray"}, {"title", "E2E Tray"}}}});
    ASSERT_TRUE(tray.is_array() && tray.size() == 2 && tray[0].is_number_unsigned() && tray[1] == "e2e-tray") << tray;
    EXPECT_EQ(invoke_ok("plugin:tray|set_menu", {{"rid", tray[0]}, {"menu", {menu[0], "Menu"}}}), nullptr);
    EXPECT_EQ(invoke_ok("plugin:tray|get_by_id", {{"id", "e2e-tray"}}), tray[0]);
    EXPECT_EQ(invoke_ok("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}}).size(), 3u);
    // Closing the page's handle takes the tray away.
    EXPECT_EQ(invoke_ok("plugin:resources|close", {{"rid", tray[0]}}), nullptr);
    EXPECT_EQ(invoke_ok("plugin:tray|get_by_id", {{"id", "e2e-tray"}}), nullptr);
}

// With an audio server whose only source is a null sink's monitor.
class PluginsWithAudioTest : public PluginsTest {
protected:
    void SetUp() override {
        // Before the application starts: it records from the server that
        // PULSE_SERVER names when it starts.
        auto server = fixtures::PulseServer::start();
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
        PluginsTest::SetUp();
    }
    void TearDown() override {
        driver.reset();
        desktop.reset();
        pulse.reset();
    }

    std::unique_ptr<fixtures::PulseServer> pulse;
};

TEST_F(PluginsWithAudioTest, AccessibilityIsTrustedOnXAndTheMicrophoneIsGrantedWithAnInputDevice) {
    EXPECT_EQ(invoke_ok("plugin:macos-permissions|check_accessibility_permission"), true);
    EXPECT_EQ(invoke_ok("plugin:macos-permissions|check_microphone_permission"), true);
    EXPECT_EQ(invoke_ok("plugin:macos-permissions|request_microphone_permission"), true);
}

// The application started by a shell that records how it ended.
class PluginsProcessTest : public PluginsTest {
protected:
    void SetUp() override {
        desktop = std::make_unique<Desktop>();
        status = desktop->root() / "app-status";
        const fs::path starter = desktop->root() / "start-app";
        std::ofstream(starter) << "#!/bin/sh\n'" << app_binary().string() << "' \"$@\"\necho $? > '" << status.string()
                               << "'\n";
        fs::permissions(starter, fs::perms::owner_all);
        launch(starter);
    }

    // Makes a call after which the application ends; the driver may lose
    // its session before the script's own answer arrives.
    void call_and_end(const std::string& command) {
        try {
            driver->execute("window.__TOVRA_IPC__.invoke(arguments[0], {}); return true;", json::array({command}));
        } catch (const std::exception&) {
        }
    }

    fs::path status;
};

TEST_F(PluginsProcessTest, ExitEndsTheApplicationWithStatusZero) {
    call_and_end("plugin:process|exit");
    EXPECT_TRUE(eventually([&] { return file_text(status) == "0\n"; }, 30s)) << file_text(status) << log();
}

TEST_F(PluginsProcessTest, RestartStartsTheProgramAgainInTheSameProcess) {
    X11Windows x11(desktop->display());
    const auto before = x11.find("Tovra");
    ASSERT_TRUE(before);
    const auto pid = x11.pid(*before);
    ASSERT_TRUE(pid);

    call_and_end("plugin:process|restart");
    // The new program shows a main window of its own, from the same process:
    // it replaced the old one in place.
    std::optional<unsigned long> after;
    EXPECT_TRUE(eventually(
        [&] {
            after = x11.find("Tovra");
            return after && *after != *before && x11.viewable(*after);
        },
        60s))
        << log();
    ASSERT_TRUE(after);
    EXPECT_EQ(x11.pid(*after), pid);
    EXPECT_FALSE(fs::exists(status)) << file_text(status);
    const std::string text = log();
    const auto restarting = text.find("[Process] restarting");
    ASSERT_NE(restarting, std::string::npos) << text;
    EXPECT_NE(text.find("[Build] version=", restarting), std::string::npos) << text;
}

}  // namespace
}  // namespace tovra::e2e
