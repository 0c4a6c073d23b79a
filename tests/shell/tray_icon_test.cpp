/*
 * Sends page calls to real TrayIcon backends and counts the icon folders they keep, to check that
 * each folder goes with its tray. The fixture needs a display before it makes trays, and it
 * redirects TMPDIR first so that the count covers only its own folder. Page calls pass through the
 * plugins to trays tracked in a shared resource table; the test then ends trays by closing a
 * resource, by id, and by clearing the table.
 */
#include "shell/tray.h"

#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/plugin_calls.h"
#include "shell/plugins/image_plugin.h"
#include "shell/plugins/resources_plugin.h"
#include "shell/plugins/tray_plugin.h"

// Last: Xlib's macros clash with other headers.
#include "fixtures/xvfb_server.h"

namespace tovra::shell {
namespace {
namespace fs = std::filesystem;

// Real indicators on a private X server, with a temporary folder of their
// own and no tray host (the session bus cannot be reached).
class TrayIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        // A display that is already open in this process is used as it is. Otherwise the variables
        // below have to be set before gtk_init_check, which reads them when it opens the display.
        if (gdk_display_get_default() == nullptr) {
            server_ = std::make_unique<test::XvfbServer>();
            if (server_->display().empty() || !server_->answers_as_ours()) GTEST_SKIP() << "Xvfb did not start";
            ::setenv("DISPLAY", server_->display().c_str(), 1);
            ::setenv("GDK_BACKEND", "x11", 1);
            ::setenv("NO_AT_BRIDGE", "1", 1);
            ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
            if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "GTK could not open " << server_->display();
        }
        std::string pattern = (fs::temp_directory_path() / "tovra-tray-icons-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // Kept as a copy before the variable is overwritten; it stays empty if TMPDIR was not set,
        // and TearDown then unsets the variable.
        if (const char* old = std::getenv("TMPDIR")) old_tmpdir_ = old;
        ::setenv("TMPDIR", folder_.c_str(), 1);
        // No configured tray is passed, so the trays here come from this factory, one for each new
        // id the page asks for.
        trays_ = std::make_shared<TrayResources>(table_, nullptr, [](const std::string& id) {
            return std::expected<std::unique_ptr<TrayBackend>, std::string>(TrayIcon::create({.id = id, .tooltip = ""}));
        });
        register_tray_plugin(page_.plugins, trays_);
        register_image_plugin(page_.plugins, trays_);
        register_resources_plugin(page_.plugins, table_);
    }

    void TearDown() override {
        // The trays go first, while their folders still exist. TearDown also runs after a skipped
        // SetUp; an empty folder_ then means that TMPDIR was never changed and there is nothing to
        // remove.
        table_.clear();
        if (folder_.empty()) return;
        if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else ::unsetenv("TMPDIR");
        fs::remove_all(folder_);
    }

    // The icon folders the trays keep in the temporary folder.
    std::size_t icon_folders() const {
        std::size_t count = 0;
        // Each comparison adds 0 or 1. The fixture's own folder starts with the same prefix, but
        // it is the one being listed, so it is not counted.
        for (const auto& entry : fs::directory_iterator(folder_))
            count += entry.path().filename().string().starts_with("tovra-tray-");
        return count;
    }

    std::unique_ptr<test::XvfbServer> server_;
    fs::path folder_;
    std::optional<std::string> old_tmpdir_;
    // Declared before the trays and the page, which are built on it, so it is destroyed after
    // them.
    ResourceTable table_;
    std::shared_ptr<TrayResources> trays_;
    PagePluginCalls page_;
};

TEST_F(TrayIconTest, APageTraysIconFolderGoesWhenTheTrayIsFreed) {
    const auto tray = page_.value("plugin:tray|new", {{"options", {{"id", "extra"}}}});
    ASSERT_TRUE(tray.is_array());
    EXPECT_EQ(icon_folders(), 1u);
    const auto pixel = page_.value("plugin:image|new", {{"rgba", {255, 0, 0, 255}}, {"width", 1}, {"height", 1}});
    // The icon is given as the image's resource id, and the tray as the first element of the
    // answer to its creation.
    EXPECT_EQ(page_.call("plugin:tray|set_icon", {{"rid", tray[0]}, {"icon", pixel}}), (Answer{true, "null"}));
    EXPECT_EQ(page_.call("plugin:resources|close", {{"rid", tray[0]}}), (Answer{true, "null"}));
    EXPECT_EQ(icon_folders(), 0u);

    // Removed by id, or still open when the shell ends: gone as well.
    page_.value("plugin:tray|new", {{"options", {{"id", "removed"}}}});
    page_.value("plugin:tray|new", {{"options", {{"id", "left"}}}});
    EXPECT_EQ(icon_folders(), 2u);
    // Only the tray with this id goes, so the count falls from 2 to 1; clearing the table then
    // frees the other.
    trays_->remove_tray("removed");
    EXPECT_EQ(icon_folders(), 1u);
    table_.clear();
    EXPECT_EQ(icon_folders(), 0u);
}

}  // namespace
}  // namespace tovra::shell
