/*
 * Checks how the permission commands answer when the trust check and the microphone lookup are
 * replaced by values the test controls. The fixture registers the plugin once, and each test sends
 * command names through the harness and compares the returned PluginResult.
 */
#include <gtest/gtest.h>

#include <format>
#include <string>

#include "platform/fake/fake_accessibility_trust.h"
#include "shell/plugin_test_support.h"
#include "shell/plugins/macos_permissions_plugin.h"

namespace tovra::shell {
namespace {

class MacosPermissionsPluginTest : public ::testing::Test {
protected:
    MacosPermissionsPluginTest() {
        // The lambda reads input_device at call time, so a test can assign a new value between
        // calls and the next command sees it.
        register_macos_permissions_plugin(harness.plugins, trust, [this] { return input_device; });
    }

    PluginResult call(const std::string& command) {
        return harness.call(std::format("plugin:macos-permissions|{}", command));
    }

    testing::PluginHarness harness;
    platform::FakeAccessibilityTrust trust{{false, true}};
    std::expected<bool, std::string> input_device = true;
};

TEST_F(MacosPermissionsPluginTest, AccessibilityAsksTheTrustCheckEveryTime) {
    EXPECT_EQ(call("check_accessibility_permission"), PluginResult(false));
    EXPECT_EQ(call("request_accessibility_permission"), PluginResult(true));
    EXPECT_EQ(call("check_accessibility_permission"), PluginResult(true));
    // Three calls leave two queries and one prompt: a request counts as a prompt and not as a
    // query.
    EXPECT_EQ(trust.trust_queries(), 2);
    EXPECT_EQ(trust.prompts(), 1);
}

TEST_F(MacosPermissionsPluginTest, MicrophoneIsGrantedWhileAnInputDeviceExists) {
    const struct {
        std::expected<bool, std::string> device;
        PluginResult answer;
    } cases[] = {
        {true, true},
        {false, false},
        {std::unexpected("Failed to get input devices: no server"),
         std::unexpected("Failed to get input devices: no server")},
    };
    for (const auto& c : cases) {
        input_device = c.device;
        EXPECT_EQ(call("check_microphone_permission"), c.answer);
        EXPECT_EQ(call("request_microphone_permission"), c.answer);
    }
}

TEST_F(MacosPermissionsPluginTest, TheOthersAreGranted) {
    for (const char* kind : {"camera", "full_disk_access", "input_monitoring", "screen_recording"})
        for (const char* verb : {"check", "request"})
            EXPECT_EQ(call(std::format("{}_{}_permission", verb, kind)), PluginResult(true)) << verb << kind;
    // A sum of zero means that neither counter moved, so these kinds are answered without the
    // trust check.
    EXPECT_EQ(trust.trust_queries() + trust.prompts(), 0);
}

}  // namespace
}  // namespace tovra::shell
