#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "shell/capability_table.h"

namespace tovra::shell {
namespace {

TEST(CapabilityTable, EachWindowMayCallOnlyWhatItsScreensUse) {
    const CapabilityTable& table = capability_table();
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"plugin:window|set_min_size", "main", true},
        {"plugin:window|set_size", "main", true},
        {"plugin:window|set_focus", "main", true},
        {"plugin:window|show", "overlay", true},
        {"plugin:window|hide", "overlay", true},
        {"plugin:window|set_always_on_top", "overlay", true},
        {"plugin:window|set_min_size", "overlay", false},
        {"plugin:window|set_size", "overlay", false},
        {"plugin:window|set_focus", "overlay", false},
        {"plugin:window|set_position", "main", false},
        {"plugin:window|set_title", "main", false},
        {"plugin:event|listen", "overlay", true},
        {"plugin:event|emit", "main", true},
        {"plugin:event|emit", "overlay", false},
        {"plugin:fs|read_dir", "overlay", true},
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
        // Application commands are not plug-in commands.
        {"start_dictation", "main", false},
    };
    for (const auto& [command, window, allowed] : cases)
        EXPECT_EQ(table.allows(command, window), allowed) << command << " from " << window;
}

TEST(CapabilityTable, RefusalNamesTheFullCommand) {
    EXPECT_EQ(capability_table().check("plugin:window|set_position", "main").error(),
              "Command plugin:window|set_position not allowed by ACL");
    EXPECT_TRUE(capability_table().check("plugin:window|show", "main").has_value());
}

TEST(CapabilityTable, GrantsOfSeveralEntriesAddUp) {
    const std::vector<CapabilityTable::Grant> grants = {
        {"fs", {"exists"}, {"main"}},
        {"fs", {"exists", "mkdir"}, {"overlay"}},
    };
    const CapabilityTable table(grants);
    EXPECT_TRUE(table.allows("plugin:fs|exists", "main"));
    EXPECT_TRUE(table.allows("plugin:fs|exists", "overlay"));
    EXPECT_FALSE(table.allows("plugin:fs|mkdir", "main"));
    EXPECT_EQ(table.commands(), (std::vector<std::string>{"plugin:fs|exists", "plugin:fs|mkdir"}));
}

}  // namespace
}  // namespace tovra::shell
