// The real application on a private desktop, driven through its main
// window's page with WebKitWebDriver and watched through X11 and its log.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"

namespace tovra::e2e {
namespace {

using nlohmann::json;

// These tests start the whole application afresh for each case and check it from three sides: the
// answers its page gets from the native side, the windows as X11 reports them, and the log file. A
// call's answer is an envelope with "ok" and "value", where a refusal carries its message in
// "value". Effects that may arrive after the answer are polled with eventually. The driver talks
// to one window's page at a time, so a test that switches windows must switch back before it calls
// from main again.
class ApplicationTest : public ::testing::Test {
protected:
    // The desktop comes first because the driver is built on it. A fatal assertion here keeps the
    // test body from running against an application that did not start.
    void SetUp() override {
        desktop = std::make_unique<Desktop>();
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        // The main page of a set-up machine has loaded.
        ASSERT_TRUE(start_configured(*driver, set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, desktop->root() / "recordings")))
            << desktop->read_output("webdriver");
    }
    // Ends the driver before the desktop it runs on. It also runs after a failed SetUp, when a
    // pointer may still be empty, and reset accepts that.
    void TearDown() override {
        driver.reset();
        desktop.reset();
    }

    // A missing element gives null in the page and an empty string here, so callers can poll
    // before the element exists. They cannot tell it from an element without text.
    std::string text_of(const std::string& selector) {
        const json text =
            driver->execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;",
                            json::array({selector}));
        return text.is_string() ? text.get<std::string>() : std::string();
    }

    // Reads the file from the start on each call, so a polling caller sees lines added since. A
    // file that cannot be opened yields an empty string.
    std::string log() const {
        std::ifstream in(desktop->log_file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared before the driver so that, even without TearDown, members are destroyed driver
    // first.
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<WebDriver> driver;
};

TEST_F(ApplicationTest, CommandsAndEventsTravelBetweenThePageAndTheNativeSide) {
    EXPECT_EQ(driver->execute("return window.__TOVRA_IPC__.label;"), "main");

    const json path = driver->invoke("get_local_analytics_log_path");
    ASSERT_EQ(path["ok"], true) << path;
    EXPECT_EQ(path["value"], (desktop->data_dir() / "diagnostics" / "local-analytics.jsonl").string());
    EXPECT_EQ(driver->invoke("plugin:app|version"), (json{{"ok", true}, {"value", "1.0.0"}}));

    // Listening registers with the native side, which delivers the event.
    const json heard = driver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const ipc = window.__TOVRA_IPC__;
        ipc.listen('e2e:ping', (event) => done(event.payload))
           .then(() => ipc.emit('e2e:ping', { n: 1, text: 'caf\u00e9 "quoted"' }));)");
    EXPECT_EQ(heard, (json{{"n", 1}, {"text", "caf\u00e9 \"quoted\""}}));

    // The page's own listener shows what arrives.
    ASSERT_EQ(driver->invoke("plugin:event|emit", {{"event", "dictation:state-changed"},
                                                   {"payload", {{"status", "Recording"}, {"message", nullptr}}}})["ok"],
              true);
    // The page maps the status "Recording" to its own wording. The emit's answer does not say that
    // the page has redrawn, hence the polling.
    EXPECT_TRUE(eventually([&] { return text_of("#status-line") == "Listening..."; }));
}

TEST_F(ApplicationTest, WindowOsAndPathQueriesDescribeThisDesktop) {
    // A failed call is reported but does not stop the test; its message is then compared as the
    // value. The return type is a plain json, so the caller gets a copy that outlives the local
    // answer.
    const auto value = [&](const std::string& command, const json& args = json::object()) {
        const json answer = driver->invoke(command, args);
        EXPECT_EQ(answer["ok"], true) << command << " " << answer;
        return answer["value"];
    };
    // The platform is known to the page without a call, and agrees with it.
    EXPECT_EQ(driver->execute("return window.__TOVRA_IPC__.platform;"), "linux");
    EXPECT_EQ(value("plugin:os|platform"), "linux");
    EXPECT_EQ(value("plugin:os|family"), "unix");
    EXPECT_EQ(value("plugin:os|arch"), "x86_64");
    EXPECT_EQ(value("plugin:path|resolve_directory", {{"directory", 14}, {"path", "recordings"}}),
              (desktop->data_dir() / "recordings").string());

    // The virtual display is one 1280 x 900 screen at scale 1.
    EXPECT_EQ(value("plugin:window|scale_factor"), 1.0);
    const json screen = value("plugin:window|current_monitor");
    EXPECT_EQ(screen["position"], (json{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(screen["size"], (json{{"width", 1280}, {"height", 900}}));
    EXPECT_EQ(value("plugin:window|available_monitors"), json::array({screen}));
    // The far edges are exclusive: with a width of 1280 and a height of 900, the point (1279, 899)
    // is the last one on the screen. The next check, at x = 1280, is one column outside and must
    // answer null.
    EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", 1279}, {"y", 899}}), screen);
    EXPECT_EQ(value("plugin:window|monitor_from_point", {{"x", 1280}, {"y", 0}}), nullptr);

    // The main window as configured: 500 x 720, framed and resizable; the
    // overlay without a frame and fixed in size.
    EXPECT_EQ(value("plugin:window|inner_size"), (json{{"width", 500}, {"height", 720}}));
    // The web view fills the window below the application menu bar.
    const json view = value("plugin:webview|webview_size");
    const json view_position = value("plugin:webview|webview_position");
    EXPECT_EQ(view["width"], 500);
    // Position and height are tied together, so the menu bar may have any height the theme gives
    // it: a view 690 high must start at y = 30. The check below keeps the bar under 120.
    EXPECT_EQ(view_position, (json{{"x", 0}, {"y", 720 - view["height"].get<int>()}}));
    EXPECT_GT(view["height"], 600) << view;
    EXPECT_EQ(value("plugin:window|is_decorated"), true);
    EXPECT_EQ(value("plugin:window|is_resizable"), true);
    // The label picks the window asked about; the calls without one describe the calling window,
    // here main.
    EXPECT_EQ(value("plugin:window|is_decorated", {{"label", "overlay"}}), false);
    EXPECT_EQ(value("plugin:window|is_resizable", {{"label", "overlay"}}), false);
    EXPECT_EQ(value("plugin:window|is_minimized"), false);
    // Where the window is placed is not fixed by this test, so only the type of the coordinates is
    // checked.
    const json position = value("plugin:window|inner_position");
    EXPECT_TRUE(position["x"].is_number_integer() && position["y"].is_number_integer()) << position;
    EXPECT_TRUE(value("plugin:window|cursor_position")["x"].is_number_integer());
    const json theme = value("plugin:window|theme");
    EXPECT_TRUE(theme == "light" || theme == "dark") << theme;
}

TEST_F(ApplicationTest, RefusedCallsAnswerWithTheirMessages) {
    // Three different stages refuse here: permission, lookup of the command, and reading of its
    // arguments. The last case must pass the first two to reach its message about the missing key.
    const std::vector<std::tuple<std::string, json, std::string>> cases = {
        {"plugin:window|set_position", {{"x", 0}, {"y", 0}}, "Command plugin:window|set_position not allowed by ACL"},
        {"plugin:shell|execute", {{"program", "sh"}, {"args", {"-c", "true"}}}, "Command plugin:shell|execute not allowed by ACL"},
        {"plugin:http|fetch", {{"url", "https://example.com"}}, "Command plugin:http|fetch not allowed by ACL"},
        {"no_such_command", json::object(), "Command no_such_command not found"},
        {"open_mac_privacy_pane", json::object(),
         "invalid args `pane` for command `open_mac_privacy_pane`: command open_mac_privacy_pane missing required key pane"},
    };
    for (const auto& [command, args, message] : cases) {
        const json answer = driver->invoke(command, args);
        EXPECT_EQ(answer, (json{{"ok", false}, {"value", message}})) << command;
    }
}

TEST_F(ApplicationTest, AtStartOnlyMainShowsAndTheOverlayNeverTakesFocus) {
    X11Windows x11(desktop->display());
    const auto main = x11.find("Tovra");
    ASSERT_TRUE(main);
    EXPECT_TRUE(x11.viewable(*main));
    // The hidden overlay may have no X11 window yet or have one that is not shown; both pass.
    const auto hidden = x11.find("Tovra Overlay");
    EXPECT_FALSE(hidden && x11.viewable(*hidden));
    // Without a tray host on this desktop the tray icon falls back to a
    // window of its own, titled with the tooltip.
    EXPECT_TRUE(eventually([&] { return x11.find("Tovra \u2014 Ready").has_value(); }));

    ASSERT_EQ(driver->invoke("plugin:window|show", {{"label", "overlay"}})["ok"], true);
    std::optional<unsigned long> overlay;
    // The lambda stores the window it found in the outer variable. The fatal assertion guarantees
    // that the dereferences below have a value.
    ASSERT_TRUE(eventually([&] {
        overlay = x11.find("Tovra Overlay");
        return overlay && x11.viewable(*overlay);
    }));
    EXPECT_EQ(x11.accepts_focus(*overlay), false);
    const auto state = x11.net_wm_state(*overlay);
    for (const char* expected : {"_NET_WM_STATE_ABOVE", "_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR"})
        EXPECT_NE(std::ranges::find(state, expected), state.end()) << expected;
    EXPECT_FALSE(x11.has_focus(*overlay));

    // The overlay's page knows which window it is in.
    const auto handles = driver->window_handles();
    EXPECT_EQ(handles.size(), 2u);
    bool found_overlay_page = false;
    for (const auto& handle : handles) {
        driver->switch_to_window(handle);
        found_overlay_page = found_overlay_page || driver->execute("return window.__TOVRA_IPC__.label;") == "overlay";
    }
    EXPECT_TRUE(found_overlay_page);
    // Checked again because the driver has visited the overlay's page since, and that must not
    // give it focus either.
    EXPECT_FALSE(x11.has_focus(*overlay));

    // Closing the overlay (unlike main) ends it for good.
    for (const auto& handle : handles) {
        // The earlier loop may have ended on the overlay. The calls below need a page that
        // survives the overlay's closing, so this one stops at main.
        driver->switch_to_window(handle);
        if (driver->execute("return window.__TOVRA_IPC__.label;") == "main") break;
    }
    ASSERT_EQ(driver->invoke("plugin:window|close", {{"label", "overlay"}})["ok"], true);
    // json{"main"} is an array of one string, so main must be the only window left.
    EXPECT_TRUE(eventually([&] { return driver->invoke("plugin:window|get_all_windows")["value"] == json{"main"}; }));
    EXPECT_EQ(driver->invoke("plugin:window|show", {{"label", "overlay"}})["value"], "window not found: overlay");
}

TEST_F(ApplicationTest, ClosingMainHidesItAndASecondLaunchShowsItAgain) {
    X11Windows x11(desktop->display());
    const auto main = x11.find("Tovra");
    ASSERT_TRUE(main);
    x11.request_close(*main);
    // The window id found before closing is used again after the second launch, so the same window
    // must return; a newly created one would not satisfy the test.
    ASSERT_TRUE(eventually([&] { return !x11.viewable(*main); }));
    // Hidden, not closed: the page still answers.
    EXPECT_EQ(driver->invoke("get_dictation_runtime_state")["ok"], true);

    // The second process must end by itself with code 0 within the time limit. Its output is read
    // after that, when it is complete.
    Process second = desktop->start({app_binary().string()}, "second-launch");
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0) << desktop->read_output("second-launch");
    EXPECT_TRUE(eventually([&] { return x11.viewable(*main); }));

    // The second launch logged its start and saw the first instance first.
    const std::string second_output = desktop->read_output("second-launch");
    EXPECT_NE(second_output.find("[Build] version=1.0.0"), std::string::npos) << second_output;
    EXPECT_NE(second_output.find("other Tovra process(es) detected (PIDs: "), std::string::npos) << second_output;
}

TEST_F(ApplicationTest, LogLinesHaveTheirFormat) {
    const std::string text = log();
    // The match must cover the entire line, so a message containing a line break would fail on its
    // second line. The third field takes names such as tovra_lib or webview:main, but no spaces or
    // brackets.
    const std::regex line(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[[^\]\[ ]+\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\] .*)");
    std::istringstream lines(text);
    int count = 0;
    for (std::string entry; std::getline(lines, entry); ++count) EXPECT_TRUE(std::regex_match(entry, line)) << entry;
    EXPECT_GE(count, 6);
    // These are looked up in the same text read above, in no particular order. The vibrancy
    // warning is expected on this desktop.
    for (const char* expected :
         {"[tovra_lib][INFO] [Build] version=1.0.0 bundle=", "[tovra_lib][INFO] [App] setup_started version=1.0.0",
          "[tovra_lib][INFO] [App] application_menu_installed",
          "[tovra_lib][WARN] [Window] failed_to_apply_main_vibrancy: ",
          "[tovra_lib][INFO] [Window] overlay_always_on_top_enabled",
          "[tovra_lib][INFO] [Window] overlay_all_workspaces_enabled",
          "[tovra_lib][INFO] [Window] overlay_focus_disabled"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
}

TEST_F(ApplicationTest, PagesStayInsideTheApplication) {
    // The policy refuses scripts the page did not ship with.
    EXPECT_EQ(driver->execute(R"(
        const script = document.createElement('script');
        script.textContent = 'window.injected = true;';
        document.head.appendChild(script);
        return window.injected === true;)"),
              false);

    // A missing script is missing; a route is the boot page.
    const json answers = driver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        Promise.all([
            fetch('/_app/immutable/chunks/missing.js').then((r) => r.status),
            fetch('/settings/sound').then((r) => r.headers.get('content-type')),
        ]).then(done, (error) => done(String(error)));)");
    // Promise.all keeps the order of its requests, so the status of the missing script comes
    // first, whichever reply arrives first.
    EXPECT_EQ(answers, (json{404, "text/html"}));

    // Leaving the application's origin is refused.
    driver->execute("window.location.href = 'https://example.com/';");
    // Waiting for the log line makes sure the navigation has been decided; otherwise the address
    // check below could pass too early.
    EXPECT_TRUE(eventually([&] { return log().find("[Window] navigation refused: https://example.com/") != std::string::npos; }));
    EXPECT_EQ(driver->execute("return window.location.href;"), "tovra://localhost/");
    EXPECT_EQ(driver->invoke("get_dictation_runtime_state")["ok"], true);
}

TEST_F(ApplicationTest, WindowsShareStorageAndHearEachOthersBroadcasts) {
    // The interface's stores keep the windows' copies of the workspace in
    // step over a broadcast channel and follow local-storage changes through
    // storage events; both must cross between the two windows' pages.
    // The overlay's page is loaded once home shows its data.
    std::string main_handle, overlay_handle;
    // Each round visits every handle and sorts it by label. Only the overlay is waited for, as
    // SetUp has already seen main's page load.
    ASSERT_TRUE(eventually([&] {
        for (const auto& handle : driver->window_handles()) {
            driver->switch_to_window(handle);
            (driver->execute("return window.__TOVRA_IPC__.label;") == "main" ? main_handle : overlay_handle) = handle;
        }
        return !overlay_handle.empty();
    }));
    driver->switch_to_window(overlay_handle);
    // The listeners must be in place before main sends, because neither broadcasts nor storage
    // events are replayed. What they hear is kept on window so that later execute calls can read
    // it.
    driver->execute(R"(
        window.heard = [];
        new BroadcastChannel('e2e-workspace').onmessage = (event) => window.heard.push(event.data);
        // The start-up writes keys of its own meanwhile: only the test's key counts.
        window.addEventListener('storage', (event) => {
            if (event.key === 'e2e.key') window.heard.push(event.key + '=' + event.newValue);
        });)");

    driver->switch_to_window(main_handle);
    const json opened = driver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        const request = indexedDB.open('e2e-workspace');
        request.onsuccess = () => { request.result.close(); done('opened'); };
        request.onerror = () => done(String(request.error));)");
    EXPECT_EQ(opened, "opened");
    // A storage event goes to other documents of the origin, not to the one that wrote, so the
    // overlay is the page that must hear it.
    driver->execute(R"(
        new BroadcastChannel('e2e-workspace').postMessage('from main');
        localStorage.setItem('e2e.key', '"value"');)");

    driver->switch_to_window(overlay_handle);
    EXPECT_TRUE(eventually([&] { return driver->execute("return window.heard.length;") == 2; }));
    // The two messages travel by separate routes and may arrive in either order. Sorting a copy
    // gives a fixed one, with "e2e.key" before "from main".
    const json heard = driver->execute("return window.heard.slice().sort();");
    EXPECT_EQ(heard, (json{"e2e.key=\"value\"", "from main"}));
    // Reads the store itself, since the event carries its own copy of the new value.
    EXPECT_EQ(driver->execute("return localStorage.getItem('e2e.key');"), "\"value\"");
}

}  // namespace
}  // namespace tovra::e2e
