/*
 * Runs the autostart plug-in's commands through a harness against an in-memory backend. The
 * fixture registers the plug-in with that backend, and the tests then change the backend directly
 * or through commands and compare the answers the page would get.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/plugin_test_support.h"
#include "shell/plugins/autostart_plugin.h"

namespace tovra::shell {
namespace {

// Start at login held in memory; the next call fails when told to.
class MemoryAutostart final : public platform::Autostart {
public:
    std::expected<bool, std::string> is_enabled() override {
        if (failure) return std::unexpected(*failure);
        return enabled;
    }
    std::expected<void, std::string> enable() override { return set(true); }
    std::expected<void, std::string> disable() override { return set(false); }

    bool enabled = false;
    // Stays set after a call, so each call fails until it is cleared. The failure test relies on
    // this for three commands in a row.
    std::optional<std::string> failure;

private:
    std::expected<void, std::string> set(bool on) {
        // Returns before enabled changes, so a failed call leaves the state as it was.
        if (failure) return std::unexpected(*failure);
        enabled = on;
        return {};
    }
};

class AutostartPluginTest : public ::testing::Test {
protected:
    // Both members are built before this body runs. The plug-in works on this very object, so a
    // failure set later reaches its commands.
    AutostartPluginTest() { register_autostart_plugin(harness.plugins, autostart); }

    testing::PluginHarness harness;
    MemoryAutostart autostart;
};

TEST_F(AutostartPluginTest, EnableAndDisableAnswerNullAndIsEnabledABoolean) {
    EXPECT_EQ(harness.call("plugin:autostart|is_enabled"), PluginResult(false));
    // A success without a value reaches the page as JSON null, so the state has to be read back
    // separately.
    EXPECT_EQ(harness.call("plugin:autostart|enable"), PluginResult(nullptr));
    EXPECT_EQ(harness.call("plugin:autostart|is_enabled"), PluginResult(true));
    EXPECT_EQ(harness.call("plugin:autostart|disable"), PluginResult(nullptr));
    EXPECT_EQ(harness.call("plugin:autostart|is_enabled"), PluginResult(false));
}

TEST_F(AutostartPluginTest, BackendFailuresReachThePage) {
    autostart.failure = "/home/u/.config/autostart: Permission denied (os error 13)";
    for (const char* command : {"plugin:autostart|is_enabled", "plugin:autostart|enable", "plugin:autostart|disable"})
        EXPECT_EQ(harness.call(command), PluginResult(std::unexpected(*autostart.failure))) << command;
}

}  // namespace
}  // namespace tovra::shell
