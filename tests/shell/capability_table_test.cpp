/*
 * Checks which window may call which command, and on which other window it may act. Most tests
 * query the application's own table: rows of single questions, the overlay's complete list, and
 * the text of a refusal. The last test builds a small table from its own grants, so it shows how
 * entries combine whatever the application grants. Plug-in commands are looked up as
 * "plugin:name|command", application commands by their bare name.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "shell/capability_table.h"

namespace tovra::shell {
namespace {

TEST(CapabilityTable, EachWindowMayCallOnlyWhatItsScreensUse) {
    const CapabilityTable& table = capability_table();
    // Each row holds the command, the calling window and whether the call is allowed. The same
    // command can differ by window: "plugin:fs|read_dir" is allowed from main and refused from
    // overlay. The rows are samples; the overlay's full list is compared in a later test.
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"plugin:window|set_min_size", "main", true},
        {"plugin:window|set_size", "main", true},
        {"plugin:window|set_focus", "main", true},
        // The main window shows and hides the overlay; the overlay's page
        // only listens and shows what it hears.
        {"plugin:window|show", "overlay", false},
        {"plugin:window|hide", "overlay", false},
        {"plugin:window|set_always_on_top", "overlay", false},
        {"plugin:window|is_visible", "overlay", false},
        {"plugin:window|set_min_size", "overlay", false},
        {"plugin:window|set_size", "overlay", false},
        {"plugin:window|set_focus", "overlay", false},
        {"plugin:window|set_position", "main", false},
        {"plugin:window|set_title", "main", false},
        {"plugin:event|listen", "overlay", true},
        {"plugin:event|emit", "main", true},
        {"plugin:event|emit", "overlay", false},
        {"plugin:event|unlisten", "overlay", true},
        {"plugin:fs|read_dir", "main", true},
        {"plugin:fs|read_dir", "overlay", false},
        {"plugin:fs|read_text_file", "overlay", false},
        {"plugin:path|join", "overlay", false},
        {"plugin:log|log", "main", true},
        {"plugin:log|log", "overlay", false},
        {"plugin:webview|get_all_webviews", "overlay", false},
        // The Web Inspector is reachable from no page.
        {"plugin:webview|internal_toggle_devtools", "main", false},
        {"plugin:webview|internal_toggle_devtools", "overlay", false},
        {"plugin:fs|write_text_file", "main", true},
        {"plugin:fs|write_text_file", "overlay", false},
        {"plugin:fs|watch", "main", false},
        {"plugin:clipboard-manager|read_text", "main", true},
        {"plugin:clipboard-manager|read_text", "overlay", false},
        {"plugin:process|restart", "main", true},
        {"plugin:process|exit", "overlay", false},
        // Nothing reaches arbitrary programs or hosts.
        {"plugin:shell|execute", "main", false},
        {"plugin:shell|open", "main", false},
        {"plugin:http|fetch", "main", false},
        // A label no window carries is granted nothing.
        {"plugin:clipboard-manager|read_text", "transform-clipboard", false},
        {"plugin:event|listen", "transform-clipboard", false},
        // Application commands: the overlay only reads the dictation
        // status and writes to the diagnostics log.
        {"start_dictation", "main", true},
        {"execute_command", "main", true},
        // ... and programs are started and signalled from no page.
        {"spawn_command", "main", false},
        {"send_sigint", "main", false},
        {"get_build_info", "main", false},
        // Home and the capture mirror read a folder's notes in one call.
        {"read_markdown_files", "main", true},
        {"read_markdown_files", "overlay", false},
        {"get_dictation_runtime_state", "overlay", true},
        {"log_local_analytics_event", "overlay", true},
        {"start_dictation", "overlay", false},
        {"execute_command", "overlay", false},
        {"spawn_command", "overlay", false},
        {"write_runtime_config", "overlay", false},
        {"write_markdown_files", "overlay", false},
        {"download_model_file", "overlay", false},
        {"send_sigint", "overlay", false},
        {"set_dictation_runtime_state", "overlay", false},
        {"get_dictation_runtime_state", "transform-clipboard", false},
        // A plug-in command is not an application command of the same name.
        {"listen", "main", false},
    };
    // All rows share this one check, so the command and window are printed to tell which row
    // failed.
    for (const auto& [command, window, allowed] : cases)
        EXPECT_EQ(table.allows(command, window), allowed) << command << " from " << window;
}

TEST(CapabilityTable, TheOverlayHoldsFewApplicationCommands) {
    std::vector<std::string> application;
    // The prefix is what tells the two kinds apart. Of the overlay's four commands, the two
    // "plugin:event" ones are dropped here and two remain.
    for (const std::string& command : capability_table().commands_of("overlay"))
        if (!command.starts_with("plugin:")) application.push_back(command);
    EXPECT_EQ(application, (std::vector<std::string>{"get_dictation_runtime_state", "log_local_analytics_event"}));
}

// The overlay's page shows the dictation status: it reads and hears the
// runtime status, hears that a dictation was pasted, and writes the
// diagnostics line. Anything more is a visible change here.
TEST(CapabilityTable, TheOverlayHoldsOnlyWhatItsScreenCalls) {
    // Compares the whole list, in order. A new grant to the overlay fails here even when no row
    // above asks about it.
    EXPECT_EQ(capability_table().commands_of("overlay"),
              (std::vector<std::string>{"get_dictation_runtime_state", "log_local_analytics_event",
                                        "plugin:event|listen", "plugin:event|unlisten"}));
}

TEST(CapabilityTable, AWindowActsOnAnotherOnlyWhereGranted) {
    const CapabilityTable& table = capability_table();
    // Each row holds the command, the calling window, the window acted on and the answer. Holding
    // a command is not enough: main may use set_size on itself but not on overlay, while it may
    // use show and hide on overlay. A target label that was never granted is refused too, even for
    // a command main holds.
    const std::vector<std::tuple<std::string, std::string, std::string, bool>> cases = {
        {"plugin:window|hide", "overlay", "overlay", false},
        {"plugin:window|hide", "main", "main", true},
        {"plugin:window|hide", "overlay", "main", false},
        {"plugin:window|show", "overlay", "main", false},
        {"plugin:window|is_visible", "overlay", "main", false},
        {"plugin:window|show", "main", "overlay", true},
        {"plugin:window|hide", "main", "overlay", true},
        {"plugin:window|set_always_on_top", "main", "overlay", true},
        {"plugin:window|close", "main", "overlay", true},
        {"plugin:window|is_visible", "main", "overlay", true},
        {"plugin:window|set_size", "main", "main", true},
        {"plugin:window|set_size", "main", "overlay", false},
        {"plugin:window|set_focus", "main", "overlay", false},
        {"plugin:window|close", "overlay", "overlay", false},
        {"plugin:window|show", "main", "transform-clipboard", false},
    };
    for (const auto& [command, window, target, allowed] : cases)
        EXPECT_EQ(table.allows_on(command, window, target), allowed) << command << " from " << window << " on " << target;
    // Reading error() needs a refused result; the rows above include this same combination as
    // refused. The message names the command but neither of the two windows.
    EXPECT_EQ(table.check_on("plugin:window|hide", "overlay", "main").error(),
              "Command plugin:window|hide not allowed by ACL");
}

TEST(CapabilityTable, RefusalNamesTheFullCommand) {
    // The check without a target words its refusal in the same way as the one with a target.
    EXPECT_EQ(capability_table().check("plugin:window|set_position", "main").error(),
              "Command plugin:window|set_position not allowed by ACL");
    EXPECT_TRUE(capability_table().check("plugin:window|show", "main").has_value());
}

TEST(CapabilityTable, GrantsOfSeveralEntriesAddUp) {
    // An entry lists a plug-in, its commands, the windows that may call them and, optionally, the
    // windows they may act on. "fs" with "exists" becomes "plugin:fs|exists", while the
    // application marker leaves "start" bare. "exists" and "hide" are repeated on purpose, to show
    // that a later entry adds to an earlier one.
    const std::vector<CapabilityTable::Grant> grants = {
        {"fs", {"exists"}, {"main"}},
        {"fs", {"exists", "mkdir"}, {"overlay"}},
        {CapabilityTable::application, {"start"}, {"main"}},
        {"window", {"hide"}, {"main"}},
        {"window", {"hide"}, {"main"}, {"overlay"}},
        {"window", {"hide"}, {"main"}, {"picker"}},
    };
    const CapabilityTable table(grants);
    EXPECT_TRUE(table.allows("plugin:fs|exists", "main"));
    EXPECT_TRUE(table.allows("plugin:fs|exists", "overlay"));
    // Sharing "exists" with overlay does not give main the rest of overlay's entry.
    EXPECT_FALSE(table.allows("plugin:fs|mkdir", "main"));
    EXPECT_TRUE(table.allows("start", "main"));
    // Asks whether the command appears in the table at all, without regard to a window; "stop" is
    // in no entry.
    EXPECT_TRUE(table.knows("start"));
    EXPECT_FALSE(table.knows("stop"));
    // The two targets come from separate entries for the same command and caller. Both must hold,
    // so neither entry may replace the other.
    EXPECT_TRUE(table.allows_on("plugin:window|hide", "main", "overlay"));
    EXPECT_TRUE(table.allows_on("plugin:window|hide", "main", "picker"));
    // Overlay is only a target of "hide" here. Being acted on gives it no right to call the
    // command, even on itself.
    EXPECT_FALSE(table.allows_on("plugin:window|hide", "overlay", "overlay"));
    // Sorted and without repeats: "hide" stands in three entries and "exists" in two, yet each is
    // listed once.
    EXPECT_EQ(table.commands(),
              (std::vector<std::string>{"plugin:fs|exists", "plugin:fs|mkdir", "plugin:window|hide", "start"}));
    // Lists what overlay may call, so "hide" is absent although overlay is one of its targets.
    EXPECT_EQ(table.commands_of("overlay"), (std::vector<std::string>{"plugin:fs|exists", "plugin:fs|mkdir"}));
}

}  // namespace
}  // namespace tovra::shell
