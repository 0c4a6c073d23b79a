// What the interface's start-up keeps in step with the rest of the desktop,
// on the real application: the runtime configuration and the native key
// grabs after a change on the shortcut screen, the capture folder after a
// deletion on the home screen (across a restart), and the tray's exported
// menu after each change of the dictation status.

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/keys.h"
#include "e2e/webdriver.h"
#include "fixtures/pulse_server.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace tovra::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Whether another client holds a passive grab of the key with exactly
// these modifiers on the root window: the server refuses a second grab of
// it (BadAccess).
bool grabbed_elsewhere(const std::string& display_name, const char* key, unsigned modifiers) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (!display) throw std::runtime_error("cannot open " + display_name);
    static bool refused = false;
    refused = false;
    auto* previous = XSetErrorHandler(+[](Display*, XErrorEvent* error) {
        if (error->error_code == BadAccess) refused = true;
        return 0;
    });
    const Window root = DefaultRootWindow(display);
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(key));
    XGrabKey(display, code, modifiers, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XUngrabKey(display, code, modifiers, root);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return refused;
}

// The application on a private desktop, its main page at "/" of a set-up
// machine, every status change and page shortcut press recorded.
class StartupSyncTest : public ::testing::Test {
protected:
    // Unfolds the capture history. The window then grows to its unfolded
    // height, which moves the page under the pointer: a click is aimed only
    // once the page has its new height.
    void unfold_captures() {
        ASSERT_TRUE(driver->click("#fold-captures"));
        // Folded, the window is 720 pixels tall; unfolded, as tall as the
        // 900-pixel screen lets it be (the page a menu bar less).
        ASSERT_TRUE(eventually([&] { return driver->read("return window.innerHeight > 800;") == true; }))
            << driver->read("return window.innerHeight;");
    }

    void start(json device_config = json::object()) {
        if (!desktop) desktop = std::make_unique<Desktop>();
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        // The captures in the recordings folder of the data folder.
        json config = set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings());
        config["recording.native.outputFolder"] = nullptr;
        config.update(device_config);
        ASSERT_TRUE(start_configured(*driver, config)) << desktop->read_output("webdriver");
        ASSERT_EQ(driver->execute_async(R"(
            const done = arguments[arguments.length - 1];
            const ipc = window.__TOVRA_IPC__;
            window.__heard = [];
            Promise.all(['dictation:state-changed', 'tovra://global-shortcut'].map((name) =>
                ipc.listen(name, (event) => window.__heard.push({ name, payload: event.payload }))))
                .then(() => done(true), (error) => done(String(error)));)"),
                  true);
    }

    fs::path recordings() const { return desktop->data_dir() / "recordings"; }
    fs::path runtime_config() const { return desktop->data_dir() / "runtime-config.json"; }
    std::string log() const { return file_text(desktop->log_file()); }

    json heard(const std::string& name) {
        json payloads = json::array();
        for (const json& entry : driver->execute("return window.__heard;"))
            if (entry["name"] == name) payloads.push_back(entry["payload"]);
        return payloads;
    }

    json invoke_ok(const std::string& command, const json& args = json::object()) {
        const json answer = driver->invoke(command, args);
        EXPECT_EQ(answer["ok"], true) << command << ": " << answer;
        return answer["value"];
    }

    void go(const std::string& path, const std::string& landed) {
        driver->execute("window.goto(arguments[0]); return true;", json::array({path}));
        ASSERT_TRUE(eventually([&] { return driver->execute("return !!document.querySelector(arguments[0]);",
                                                            json::array({landed})) == true; }))
            << path;
    }

    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<WebDriver> driver;
};

TEST_F(StartupSyncTest, AToggleShortcutChangedOnThePageIsWrittenAndGrabbedNativelyInPlaceOfTheOld) {
    auto server = fixtures::PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    std::unique_ptr<fixtures::PulseServer> pulse = std::move(*server);
    ASSERT_NO_FATAL_FAILURE(start({{"shortcuts.global.toggleManualRecording", "Control+Shift+F9"}}));

    const auto toggle_in_file = [&] {
        const json config = json::parse(file_text(runtime_config()), nullptr, false);
        return config.is_object() ? config["shortcuts"]["toggleManualRecording"] : json();
    };
    ASSERT_TRUE(eventually([&] { return toggle_in_file() == "Control+Shift+F9"; })) << file_text(runtime_config());
    ASSERT_TRUE(eventually([&] { return grabbed_elsewhere(desktop->display(), "F9", ControlMask | ShiftMask); }));
    const std::string before = file_text(runtime_config());

    // The fallback shortcut typed by hand on the shortcut screen.
    ASSERT_NO_FATAL_FAILURE(go("/settings/shortcuts/global", "[data-shortcut-editor=toggleManualRecording]"));
    ASSERT_TRUE(driver->click("[data-shortcut-editor=toggleManualRecording] [data-set-shortcut]"));
    ASSERT_TRUE(driver->click("//div[@data-shortcut-popover]//button[normalize-space()='Edit manually']", "xpath"));
    driver->execute(R"(
        const field = document.querySelector('[data-shortcut-popover] input[aria-label=Shortcut]');
        field.value = 'control+shift+f7';
        field.dispatchEvent(new Event('input', { bubbles: true }));
        return true;)");
    ASSERT_TRUE(driver->click("[data-shortcut-popover] button[type=submit]"));

    // Written within a moment of the change.
    EXPECT_TRUE(eventually([&] { return toggle_in_file() == "Control+Shift+F7"; }, 3s))
        << "before: " << before << "\nnow: " << file_text(runtime_config());

    // The change is told once the native side has been asked to take the
    // chord; the new chord is held, the old one let go.
    EXPECT_TRUE(eventually([&] {
        return driver->execute("return document.body.innerText.includes(arguments[0]);",
                               json::array({"Global shortcut set to Control+Shift+F7"})) == true;
    })) << log();
    EXPECT_TRUE(eventually([&] { return grabbed_elsewhere(desktop->display(), "F7", ControlMask | ShiftMask); }))
        << log();
    EXPECT_TRUE(eventually([&] { return !grabbed_elsewhere(desktop->display(), "F9", ControlMask | ShiftMask); }))
        << log();

    // The old chord, then the new: one recording starts, through the native
    // grab. The background runtime says so first, then the state machine it
    // routes the recording to; the page's own registrations hear nothing.
    Keys keys(desktop->display());
    keys.chord({"Control_L", "Shift_L", "F9"});
    keys.chord({"Control_L", "Shift_L", "F7"});
    ASSERT_TRUE(eventually([&] {
        const json states = heard("dictation:state-changed");
        return !states.empty() && states.back()["status"] == "Recording";
    })) << heard("dictation:state-changed") << log();
    const json states = heard("dictation:state-changed");
    EXPECT_EQ(states.front()["message"], "Listening from background runtime") << states;
    for (const json& state : states) EXPECT_EQ(state["status"], "Recording") << states;
    std::vector<fs::path> recordings_made;
    for (const auto& entry : fs::directory_iterator(recordings()))
        if (entry.path().extension() == ".wav") recordings_made.push_back(entry.path());
    EXPECT_EQ(recordings_made.size(), 1u) << log();
    EXPECT_EQ(heard("tovra://global-shortcut"), json::array());
}

TEST_F(StartupSyncTest, ACaptureDeletedOnTheHomeScreenLeavesNoFilesAndStaysGoneAfterARestart) {
    desktop = std::make_unique<Desktop>();
    fs::create_directories(recordings());
    fs::permissions(desktop->data_dir(), fs::perms::owner_all);
    fs::permissions(recordings(), fs::perms::owner_all);
    // Two captures as the pipeline leaves them.
    const std::string kept = "native-1767605400000", gone = "native-1767605460000";
    write_pipeline_capture(recordings(), kept, "2026-01-05T09:30:00+00:00", "Kept words.");
    write_pipeline_capture(recordings(), gone, "2026-01-05T09:31:00+00:00", "Deleted words.");

    ASSERT_NO_FATAL_FAILURE(start());
    // The capture mirror has taken both into the table and rewritten them.
    ASSERT_TRUE(eventually([&] {
        return file_text(recordings() / (kept + ".md")).contains("title: Recording") &&
               file_text(recordings() / (gone + ".md")).contains("title: Recording");
    })) << log();

    ASSERT_NO_FATAL_FAILURE(unfold_captures());
    const std::string row = "#recent-captures li[data-id='" + gone + "']";
    ASSERT_TRUE(eventually([&] {
        return driver->execute("return !!document.querySelector(arguments[0]);", json::array({row})) == true;
    }));
    ASSERT_TRUE(driver->click(row + " button[aria-label=Delete]"));

    EXPECT_TRUE(eventually([&] {
        return !fs::exists(recordings() / (gone + ".md")) && !fs::exists(recordings() / (gone + ".wav"));
    })) << log();
    EXPECT_TRUE(eventually([&] {
        return driver->execute("return !!document.querySelector(arguments[0]);", json::array({row})) == false;
    }));
    EXPECT_TRUE(fs::exists(recordings() / (kept + ".wav")));

    // Quit, and start again over the same folders. The kept note is put
    // back as the pipeline wrote it, so its rewrite shows when the new
    // start's mirror has hydrated the table and written every row's note.
    ASSERT_TRUE(quit_application(driver, *desktop)) << log();
    write_pipeline_capture(recordings(), kept, "2026-01-05T09:30:00+00:00", "Kept words.");

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(eventually([&] { return file_text(recordings() / (kept + ".md")).contains("title: Recording"); }))
        << log();
    EXPECT_FALSE(fs::exists(recordings() / (gone + ".md")));
    EXPECT_FALSE(fs::exists(recordings() / (gone + ".wav")));
    ASSERT_NO_FATAL_FAILURE(unfold_captures());
    ASSERT_TRUE(eventually([&] {
        return driver->execute("return !!document.querySelector('#latest-capture');") == true;
    }));
    EXPECT_EQ(driver->execute("return [...document.querySelectorAll('[data-id]')].map((e) => e.dataset.id);"),
              json::array({kept, kept}));
}

// The tray's menu as a status-notifier host reads it: from the item the
// application registered with the watcher on the test's session bus.
class TrayMenuTest : public StartupSyncTest {
protected:
    static fs::path script(const char* name) {
        return fs::path(TOVRA_TEST_SOURCE_DIR) / "e2e" / "status_notifier" / name;
    }

    json menu(const std::string& item) {
        std::smatch parts;
        if (!std::regex_match(item, parts, std::regex("(\\S+) (\\S+)"))) return json();
        const auto printed = desktop->run({"python3", script("menu_layout.py").string(), parts[1], parts[2]}, "menu");
        return printed ? json::parse(*printed, nullptr, false) : json(printed.error());
    }

    std::vector<std::string> labels(const std::string& item) {
        std::vector<std::string> list;
        const json entries = menu(item);
        if (!entries.is_array()) return list;
        for (const json& entry : entries) list.push_back(entry.value("label", ""));
        return list;
    }
};

TEST_F(TrayMenuTest, TheExportedMenuFollowsTheDictationStatus) {
    desktop = std::make_unique<Desktop>();
    Process watcher = desktop->start({"python3", script("watcher.py").string()}, "watcher");
    ASSERT_TRUE(eventually([&] { return desktop->read_output("watcher").contains("watching\n"); }))
        << desktop->read_output("watcher");
    ASSERT_NO_FATAL_FAILURE(start());

    std::string item;
    ASSERT_TRUE(eventually([&] {
        std::smatch found;
        const std::string output = desktop->read_output("watcher");
        if (!std::regex_search(output, found, std::regex("registered (\\S+ \\S+)\n"))) return false;
        item = found[1];
        return true;
    })) << desktop->read_output("watcher");

    const json ready = json::array({
        {{"label", "Tovra"}, {"enabled", false}, {"type", "standard"}},
        {{"label", "State: \u26aa Ready"}, {"enabled", false}, {"type", "standard"}},
        {{"label", "Trigger: Right Control key"}, {"enabled", false}, {"type", "standard"}},
        // The selected engine's model: the generated Parakeet folder, picked
        // by hand as far as the catalogue knows.
        {{"label", "Model: Custom: hello"}, {"enabled", false}, {"type", "standard"}},
        {{"label", "Auto-paste: On"}, {"enabled", false}, {"type", "standard"}},
        {{"label", ""}, {"enabled", true}, {"type", "separator"}},
        {{"label", "Open Tovra"}, {"enabled", true}, {"type", "standard"}},
        {{"label", "Start Dictation"}, {"enabled", true}, {"type", "standard"}},
        {{"label", ""}, {"enabled", true}, {"type", "separator"}},
        {{"label", "Quit Tovra"}, {"enabled", true}, {"type", "standard"}},
    });
    EXPECT_TRUE(eventually([&] { return menu(item) == ready; })) << menu(item);

    struct Case {
        const char* status;
        const char* line;
    };
    for (const Case& c : {Case{"Recording", "State: \U0001f7e2 Listening"}, Case{"Transcribing", "State: \U0001f7e0 Transcribing"},
                          Case{"Pasting", "State: \U0001f535 Pasted"}, Case{"Idle", "State: \u26aa Ready"},
                          Case{"Error", "State: \U0001f534 Error"}, Case{"Idle", "State: \u26aa Ready"}}) {
        SCOPED_TRACE(c.status);
        invoke_ok("set_dictation_runtime_state", {{"status", c.status}, {"message", nullptr}});
        EXPECT_TRUE(eventually([&] {
            const auto now = labels(item);
            return now.size() == ready.size() && now[1] == c.line;
        })) << menu(item);
    }
    // Only the state line changed.
    EXPECT_EQ(menu(item), ready);

    // A setting changed on the page shows at once, without a status change.
    ASSERT_TRUE(driver->activate("#auto-paste"));
    EXPECT_TRUE(eventually([&] {
        const auto now = labels(item);
        return now.size() == ready.size() && now[4] == "Auto-paste: Off";
    })) << menu(item);
}

}  // namespace
}  // namespace tovra::e2e
