/*
 * Checks which URLs and paths the opener commands pass on to the launcher and which they refuse.
 * Each test gets a fresh temporary tree in which only "app" is in scope, with "outside" beside it
 * and a symlink leading from one to the other. A fake launcher records what it was asked to open,
 * so a refusal must show both as an error and as an unchanged record.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fake/fake_launcher.h"
#include "shell/fake_host.h"
#include "shell/plugins.h"
#include "shell/plugins/opener_plugin.h"

namespace tovra::shell {
namespace {
namespace fs = std::filesystem;

class OpenerPluginTest : public ::testing::Test {
protected:
    OpenerPluginTest() {
        std::string pattern = (fs::temp_directory_path() / "tovra-opener-XXXXXX").string();
        // mkdtemp replaces the X characters in pattern itself, so base may only be set after this
        // call.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        base = fs::path(pattern);
        fs::create_directories(base / "app/my notes");
        fs::create_directories(base / "outside");
        std::ofstream(base / "app/my notes/a.md") << "a";
        // By its spelling app/link lies in scope, but it resolves to "outside"; this tells a check
        // on resolved paths from one on text.
        fs::create_directory_symlink(base / "outside", base / "app/link");
        register_opener_plugin(plugins, PathScope([this] { return std::vector<ScopeRoot>{{base / "app", true}}; }),
                               launcher);
    }
    // remove_all deletes the symlink itself and does not follow it.
    ~OpenerPluginTest() override { fs::remove_all(base); }

    PluginResult call(const std::string& command, const nlohmann::json& args) {
        PluginCall plugin_call{host, listeners, capability_table(), "plugin:opener|" + command, "main", args};
        // The command must be a registered one, because the lookup result is dereferenced
        // directly.
        return (*plugins.find("plugin:opener|" + command))(plugin_call);
    }
    // Does no percent-encoding, so callers pass a space as %20 themselves.
    std::string uri(const std::string& relative) const { return "file://" + (base / relative).string(); }

    fs::path base;
    std::shared_ptr<platform::FakeLauncher> launcher = std::make_shared<platform::FakeLauncher>();
    FakeHost host;
    EventListeners listeners;
    PluginRegistry plugins;
};

TEST_F(OpenerPluginTest, UrlsOfTheAdmittedSchemesOnly) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.org/a?b=c", true}, {"http://localhost:8080/", true}, {"mailto:someone@example.org", true},
        {"tel:+15551234", true},             {"file:///etc/passwd", false},    {"javascript:alert(1)", false},
        {"ftp://example.org/", false},       {"HTTPS://example.org/", false},  {"/usr/bin/xterm", false},
        {"", false}};
    std::vector<std::string> expected;
    for (const auto& [url, admitted] : cases) {
        const auto result = call("open_url", {{"url", url}});
        EXPECT_EQ(result.has_value(), admitted) << url;
        if (admitted) expected.push_back(url);
        else EXPECT_EQ(result.error(), "Not allowed to open url " + url);
    }
    EXPECT_EQ(launcher->opened(), expected);
    // The URL alone would be admitted, so the "with" argument is what gets the call refused.
    EXPECT_FALSE(call("open_url", {{"url", "https://example.org"}, {"with", "firefox"}}));
    EXPECT_FALSE(call("open_url", {}));
    EXPECT_EQ(launcher->opened(), expected);
}

TEST_F(OpenerPluginTest, PathsInsideTheFoldersAsFileUris) {
    ASSERT_TRUE(call("open_path", {{"path", (base / "app/my notes").string()}}));
    ASSERT_TRUE(call("reveal_item_in_dir", {{"paths", {(base / "app/my notes/a.md").string()}}}));
    ASSERT_TRUE(call("reveal_item_in_dir", {{"path", (base / "app/my notes").string()}}));
    // Revealing opens the containing folder: a.md gives "my notes", and "my notes" gives "app".
    EXPECT_EQ(launcher->opened(), (std::vector<std::string>{uri("app/my%20notes"), uri("app/my%20notes"), uri("app")}));

    for (const auto& refused : {base / "outside", base / "app/link", base / "app/link/x", base / "app/../outside"}) {
        const auto result = call("open_path", {{"path", refused.string()}});
        ASSERT_FALSE(result) << refused;
        EXPECT_NE(result.error().find(refused.string()), std::string::npos) << result.error();
    }
    // The folder of the item must be inside as well.
    EXPECT_FALSE(call("reveal_item_in_dir", {{"paths", {(base / "app").string()}}}));
    // Again "with" decides, since the same path without it gets as far as the launcher below.
    EXPECT_FALSE(call("open_path", {{"path", (base / "app").string()}, {"with", "xterm"}}));
    EXPECT_EQ(launcher->opened().size(), 3u);

    // The path is in scope, so the launcher is reached and its error text comes back unchanged.
    launcher->fail_with("no application handles this");
    const auto failed = call("open_path", {{"path", (base / "app").string()}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "no application handles this");
}

}  // namespace
}  // namespace tovra::shell
