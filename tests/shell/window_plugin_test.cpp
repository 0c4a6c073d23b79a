/*
 * Sends window and webview commands through a harness and compares the JSON that comes back. The
 * harness joins a plugin registry, a table of grants and a host with fake windows; a test sets
 * fields on a fake, calls harness.value with a command name, optional arguments and an optional
 * calling window, and reads the answer. Without a caller or a label, the main window asks about
 * itself. Refusals and failures arrive as an object with an "error" text. Calls that change a
 * window are written to the one journal all fake windows share, so its order and length show what
 * really reached a window.
 */
#include "shell/plugins/window_plugin.h"

#include <gtest/gtest.h>

#include "plugin_harness.h"
#include "shell/plugins/webview_plugin.h"

namespace tovra::shell {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture for each test, so window fields, the journal and a replaced
// grants table never carry over from one test to the next.
class WindowPluginTest : public ::testing::Test {
protected:
    WindowPluginTest() {
        register_builtin_plugins(harness.plugins);
        register_window_plugin(harness.plugins);
        register_webview_plugin(harness.plugins);
    }

    // Both return references to the host's own fakes, so a field written here is what the next
    // command reads.
    FakeWindow& main() { return harness.host.fake("main"); }
    FakeWindow& overlay() { return harness.host.fake("overlay"); }

    PluginHarness harness;
};

// The work area begins 32 pixels down and is 32 pixels shorter, 32 + 1048 = 1080, so an answer
// that confuses it with the full size is noticed.
const Monitor left{.name = "left",
                   .position = {0, 0},
                   .size = {1920, 1080},
                   .work_position = {0, 32},
                   .work_size = {1920, 1048},
                   .scale_factor = 1};
// Starts at x 1920, exactly where the left display ends, and has no name. It is taller than the
// left one, which leaves an area below the left display that belongs to neither.
const Monitor right{.name = std::nullopt,
                    .position = {1920, 0},
                    .size = {2560, 1440},
                    .work_position = {1920, 0},
                    .work_size = {2560, 1440},
                    .scale_factor = 2};

TEST_F(WindowPluginTest, StateFlagsAnswerEachFlagOfTheTargetWindow) {
    // Pairs each command with a pointer to the state member it must report, so one loop can set
    // and read any flag.
    const std::pair<const char*, bool WindowState::*> flags[] = {
        {"is_fullscreen", &WindowState::fullscreen},   {"is_minimized", &WindowState::minimized},
        {"is_maximized", &WindowState::maximized},     {"is_decorated", &WindowState::decorated},
        {"is_resizable", &WindowState::resizable},     {"is_maximizable", &WindowState::maximizable},
        {"is_minimizable", &WindowState::minimizable}, {"is_closable", &WindowState::closable},
        {"is_enabled", &WindowState::enabled},
    };
    for (const auto& [command, flag] : flags) {
        // Only this flag differs between the two windows, so a command that
        // read another flag or the wrong window would answer wrongly.
        main().window_state = {};
        overlay().window_state = {};
        // Takes the opposite of the overlay's default instead of a fixed true, so the two windows
        // differ whether a flag starts out true or false.
        main().window_state.*flag = !(overlay().window_state.*flag);
        const std::string name = std::string("plugin:window|") + command;
        EXPECT_EQ(harness.value(name), json(main().window_state.*flag)) << command;
        // The main window may ask about another window by label; the answer must then come from
        // the overlay's state.
        EXPECT_EQ(harness.value(name, {{"label", "overlay"}}), json(overlay().window_state.*flag)) << command;
        // The overlay's page queries no window, itself included.
        for (const json& args : {json::object(), json{{"label", "main"}}})
            EXPECT_EQ(harness.value(name, args, "overlay"), json({{"error", "Command " + name + " not allowed by ACL"}}));
    }
}

// Inner and outer values differ on purpose, 1000 against 1004 wide and 102 against 100 for x, so
// swapped commands would fail. The scale of 2 does not alter them: a width of 1000 is answered as
// 1000, not 500.
TEST_F(WindowPluginTest, GeometryThemeAndCursorHaveThePageShapes) {
    main().scale = 2;
    ASSERT_TRUE(main().set_size({1000, 1440}));
    main().frame_size = {1004, 1480};
    main().content_position = {102, 236};
    main().frame_position = {100, 200};
    main().cursor = {640, 480};
    EXPECT_EQ(harness.value("plugin:window|scale_factor"), json(2.0));
    EXPECT_EQ(harness.value("plugin:window|inner_size"), json({{"width", 1000}, {"height", 1440}}));
    EXPECT_EQ(harness.value("plugin:window|outer_size"), json({{"width", 1004}, {"height", 1480}}));
    EXPECT_EQ(harness.value("plugin:window|inner_position"), json({{"x", 102}, {"y", 236}}));
    EXPECT_EQ(harness.value("plugin:window|outer_position"), json({{"x", 100}, {"y", 200}}));
    EXPECT_EQ(harness.value("plugin:window|cursor_position"), json({{"x", 640}, {"y", 480}}));
    // Until the desktop reports a theme the answer is null, not a guessed "light".
    EXPECT_EQ(harness.value("plugin:window|theme"), json(nullptr));
    main().desktop_theme = "dark";
    EXPECT_EQ(harness.value("plugin:window|theme"), json("dark"));
}

TEST_F(WindowPluginTest, MonitorsHaveThePageShapeAndNullWhenUnknown) {
    // With no displays, the two single-monitor commands answer null, while the list stays an
    // array, so a page can iterate over it without a null check.
    EXPECT_EQ(harness.value("plugin:window|current_monitor"), json(nullptr));
    EXPECT_EQ(harness.value("plugin:window|primary_monitor"), json(nullptr));
    EXPECT_EQ(harness.value("plugin:window|available_monitors"), json::array());
    main().displays = {left, right};
    // Both are indexes into displays: 1 selects the right display and 0 the left.
    main().current_display = 1;
    main().primary_display = 0;
    // Written out by hand so that the key names and nesting are checked independently of
    // monitor_json, which builds the expected left entry further down. The missing name must
    // appear as null, not be left out.
    const json right_json = {{"name", nullptr},
                             {"position", {{"x", 1920}, {"y", 0}}},
                             {"size", {{"width", 2560}, {"height", 1440}}},
                             {"workArea", {{"position", {{"x", 1920}, {"y", 0}}}, {"size", {{"width", 2560}, {"height", 1440}}}}},
                             {"scaleFactor", 2.0}};
    EXPECT_EQ(harness.value("plugin:window|current_monitor"), right_json);
    const json primary = harness.value("plugin:window|primary_monitor");
    EXPECT_EQ(primary["name"], "left");
    EXPECT_EQ(primary["workArea"], json({{"position", {{"x", 0}, {"y", 32}}}, {"size", {{"width", 1920}, {"height", 1048}}}}));
    EXPECT_EQ(harness.value("plugin:window|available_monitors"), json::array({monitor_json(left), right_json}));
}

// A display owns its left and top edges but not its right and bottom ones: 1919.5 is still on the
// left display, 1920 is already on the right, and 4479 = 1920 + 2560 - 1 is the last whole column.
TEST_F(WindowPluginTest, MonitorFromPointFindsTheDisplayHoldingThePoint) {
    main().displays = {left, right};
    const struct {
        json args;
        json name;
    } cases[] = {
        {{{"x", 0}, {"y", 0}}, "left"},
        {{{"x", 1919.5}, {"y", 1079}}, "left"},
        {{{"x", 1920}, {"y", 0}}, nullptr},  // the unnamed right display
        {{{"x", 4479}, {"y", 1439}}, nullptr},
    };
    for (const auto& c : cases) {
        const json monitor = harness.value("plugin:window|monitor_from_point", c.args);
        // The right display's name is null too, so comparing names alone could not tell it from no
        // monitor at all. The object check has to come first.
        ASSERT_TRUE(monitor.is_object()) << c.args;
        EXPECT_EQ(monitor["name"], c.name) << c.args;
    }
    // The point lies below the left display, which ends at 1080, and short of the right one, which
    // starts at 1920.
    EXPECT_EQ(harness.value("plugin:window|monitor_from_point", {{"x", 1000}, {"y", 1200}}), json(nullptr));
    EXPECT_EQ(harness.value("plugin:window|monitor_from_point", {{"x", -1}, {"y", 0}}), json(nullptr));
    // Text that looks like a number is not converted, and a missing coordinate gives the same
    // error.
    EXPECT_EQ(harness.value("plugin:window|monitor_from_point", {{"x", "1"}, {"y", 0}}),
              json({{"error", "expected a numeric `x` and `y`"}}));
    EXPECT_EQ(harness.value("plugin:window|monitor_from_point", {{"x", 1}}),
              json({{"error", "expected a numeric `x` and `y`"}}));
}

TEST_F(WindowPluginTest, ToggleMaximizeActsOnResizableWindowsWithinTheGrants) {
    EXPECT_EQ(harness.value("plugin:window|internal_toggle_maximize"), json(nullptr));
    EXPECT_TRUE(main().state().maximized);
    EXPECT_EQ(harness.value("plugin:window|internal_toggle_maximize"), json(nullptr));
    EXPECT_FALSE(main().state().maximized);
    EXPECT_EQ(harness.value("plugin:window|internal_toggle_maximize", {{"label", "main"}}, "overlay"),
              json({{"error", "Command plugin:window|internal_toggle_maximize not allowed by ACL"}}));
    // A failure is set under the method's name, and its text becomes the command's error.
    main().failures["toggle_maximize"] = "window is closed";
    EXPECT_EQ(harness.value("plugin:window|internal_toggle_maximize"), json({{"error", "window is closed"}}));
    // Four calls come from pages with a valid target, but three entries are expected here: the
    // overlay's call is refused before it reaches a window, while the failing one is still
    // recorded.
    EXPECT_EQ(harness.host.journal(),
              (std::vector<std::string>{"main:toggle_maximize", "main:toggle_maximize", "main:toggle_maximize"}));
}

// The menu bar's light or dark form follows the interface's theme; only the
// main window, whose settings choose it, may say which.
TEST_F(WindowPluginTest, SetThemeTellsTheToolkitLightDarkOrNone) {
    EXPECT_EQ(harness.value("plugin:window|set_theme", {{"theme", "dark"}}), json(nullptr));
    EXPECT_EQ(harness.value("plugin:window|set_theme", {{"theme", "light"}}), json(nullptr));
    EXPECT_EQ(harness.value("plugin:window|set_theme", {{"theme", nullptr}}), json(nullptr));
    // An unknown word and a value of the wrong type share one message.
    const json refused = {{"error", "expected `theme` \"light\", \"dark\" or null"}};
    EXPECT_EQ(harness.value("plugin:window|set_theme", {{"theme", "sepia"}}), refused);
    EXPECT_EQ(harness.value("plugin:window|set_theme", {{"theme", 1}}), refused);
    EXPECT_EQ(harness.value("plugin:window|set_theme", {{"theme", "dark"}}, "overlay"),
              json({{"error", "Command plugin:window|set_theme not allowed by ACL"}}));
    // A null theme reaches the window as "none". The two invalid values and the overlay's call
    // leave no entry.
    EXPECT_EQ(harness.host.journal(),
              (std::vector<std::string>{"main:set_theme dark", "main:set_theme light", "main:set_theme none"}));
}

TEST_F(WindowPluginTest, WebviewsAreTheWindowsWebViews) {
    EXPECT_EQ(harness.value("plugin:webview|get_all_webviews"),
              json::parse(R"([{"label":"main","windowLabel":"main"},{"label":"overlay","windowLabel":"overlay"}])"));
    ASSERT_TRUE(main().set_size({240, 80}));
    // The webview fills its window, so it reports the size just given to the window and a position
    // of 0, 0.
    EXPECT_EQ(harness.value("plugin:webview|webview_size"), json({{"width", 240}, {"height", 80}}));
    EXPECT_EQ(harness.value("plugin:webview|webview_position", {{"label", "main"}}), json({{"x", 0}, {"y", 0}}));
    // Unlike the window queries, this one is refused to the main window when it names the overlay.
    EXPECT_EQ(harness.value("plugin:webview|webview_size", {{"label", "overlay"}}),
              json({{"error", "Command plugin:webview|webview_size not allowed by ACL"}}));
    EXPECT_EQ(harness.value("plugin:webview|webview_size", {}, "overlay"),
              json({{"error", "Command plugin:webview|webview_size not allowed by ACL"}}));
    EXPECT_EQ(harness.value("plugin:webview|webview_close"),
              json({{"error", "Command plugin:webview|webview_close not allowed by ACL"}}));
    // The single entry comes from the set_size call in this test; reading sizes, positions and
    // lists adds nothing.
    EXPECT_EQ(harness.host.journal(), (std::vector<std::string>{"main:set_size 240x80"}));
}

// No page opens the Web Inspector: the command is granted to no window.
// What it does when a table grants it stays tested.
TEST_F(WindowPluginTest, TheInspectorIsGrantedToNoPage) {
    // Tries all four pairings of calling window and target, so a grant to either page for either
    // window would show.
    for (const char* window : {"main", "overlay"})
        for (const char* label : {"main", "overlay"})
            EXPECT_EQ(harness.value("plugin:webview|internal_toggle_devtools", {{"label", label}}, window),
                      json({{"error", "Command plugin:webview|internal_toggle_devtools not allowed by ACL"}}))
                << window << " on " << label;
    EXPECT_TRUE(harness.host.journal().empty());

    // One grant: the plugin, its commands, then the windows it covers.
    const std::vector<CapabilityTable::Grant> grants = {{"webview", {"internal_toggle_devtools"}, {"main"}}};
    // Replacing the table takes effect with the next command; the plugins need not be registered
    // again.
    harness.table = std::make_unique<CapabilityTable>(grants);
    EXPECT_EQ(harness.value("plugin:webview|internal_toggle_devtools"), json(nullptr));
    // The caller is the same main window that was just allowed, so the refusal here depends on the
    // target's label.
    EXPECT_EQ(harness.value("plugin:webview|internal_toggle_devtools", {{"label", "picker"}}),
              json({{"error", "Command plugin:webview|internal_toggle_devtools not allowed by ACL"}}));
    EXPECT_EQ(harness.host.journal(), (std::vector<std::string>{"main:toggle_devtools"}));
}

}  // namespace
}  // namespace tovra::shell
