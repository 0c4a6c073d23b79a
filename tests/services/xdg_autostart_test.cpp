#include "services/xdg_autostart.h"

#include <gtest/gtest.h>

#include <string>

#include "services_test_support.h"
#include "support/app_paths.h"
#include "support/file_ops.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;

std::string outcome(const std::expected<void, std::string>& result) { return result ? "done" : result.error(); }

TEST(XdgAutostart, TheEntryIsInTheUsersAutostartFolder) {
    auto autostart = XdgAutostart::for_this_program("Tovra");
    ASSERT_TRUE(autostart) << autostart.error();
    EXPECT_EQ(autostart->entry(), user_config_dir().value() / "autostart" / "com.tovra.app.desktop");
}

TEST(XdgAutostart, TheEntryStartsThisExecutableAndIsReadBack) {
    testing::TempDir config;
    const fs::path entry = config / "autostart" / "com.tovra.app.desktop";
    const std::string exe = current_executable_path().value().string();
    XdgAutostart autostart(entry, exe, "Tovra");

    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_EQ(outcome(autostart.disable()), "done");  // nothing to remove
    ASSERT_EQ(outcome(autostart.enable()), "done");
    EXPECT_EQ(autostart.is_enabled(), true);
    EXPECT_EQ(testing::read_file(entry),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Tovra\nExec=\"" + exe +
                  "\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    // Replaced whole, no temporary file left beside it.
    ASSERT_EQ(outcome(autostart.enable()), "done");
    EXPECT_EQ(testing::entries_of(entry.parent_path()), std::set<std::string>{"com.tovra.app.desktop"});

    ASSERT_EQ(outcome(autostart.disable()), "done");
    EXPECT_EQ(autostart.is_enabled(), false);
    EXPECT_FALSE(fs::exists(entry));
}

// Where the build tree's program runs only inside the build environment (a
// sysroot on an older host), a login must start it the way the start script
// does: through the script, which names itself.
TEST(XdgAutostart, ALoginStartsTheLauncherTheStartScriptNamesElseThisExecutable) {
    testing::TempDir folder;
    const fs::path exe = "/opt/tovra/build/src/tovra";
    const fs::path launcher = folder / "start";
    testing::write_file(launcher, "#!/bin/sh\n");
    fs::permissions(launcher, fs::perms::owner_all);
    const fs::path plain = folder / "plain";
    testing::write_file(plain, "not a program");
    fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
    const std::string relative = "scripts/start";
    const struct {
        const char* launcher;
        fs::path started;
    } cases[] = {
        {launcher.c_str(), launcher},
        {nullptr, exe},
        {"", exe},
        {relative.c_str(), exe},
        {plain.c_str(), exe},
        {folder.path().c_str(), exe},
        {"/no/such/launcher", exe},
    };
    for (const auto& c : cases)
        EXPECT_EQ(login_program(c.launcher, exe), c.started) << (c.launcher ? c.launcher : "(unset)");
}

TEST(XdgAutostart, FailuresNameTheEntry) {
    testing::TempDir home;
    // The autostart folder's place is taken by a file.
    testing::write_file(home / "autostart", "not a folder");
    XdgAutostart autostart(home / "autostart" / "com.tovra.app.desktop", "/usr/bin/tovra", "Tovra");
    const auto enabled = autostart.enable();
    ASSERT_FALSE(enabled);
    EXPECT_TRUE(enabled.error().starts_with((home / "autostart").string() + ": ")) << enabled.error();
    EXPECT_EQ(autostart.is_enabled(), false);
}

TEST(XdgAutostart, ExecQuotesThePathAsDesktopEntriesRequire) {
    const struct {
        std::string program;
        std::string exec;
    } cases[] = {
        {"/usr/bin/tovra", R"("/usr/bin/tovra")"},
        {"/opt/My Apps/tovra", R"("/opt/My Apps/tovra")"},
        // ", `, $ and \ are escaped inside the quotes; a backslash then
        // doubles again as a string escape.
        {R"(/a"b`c$d)", R"("/a\\"b\\`c\\$d")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        // A percent sign would be a field code.
        {"/100%/tovra", R"("/100%%/tovra")"},
        {"/a\nb", R"("/a\nb")"},
    };
    for (const auto& c : cases) EXPECT_EQ(desktop_exec_value(c.program), c.exec) << c.program;
}

}  // namespace
}  // namespace tovra::services
