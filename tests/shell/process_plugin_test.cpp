/*
 * Calls the exit and restart commands straight on their handlers, without the router, and looks at
 * two results: the exit code left on the fake host and the restart flag in ProcessEnd.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/plugin_test_support.h"
#include "shell/plugins/process_plugin.h"

namespace tovra::shell {
namespace {

class ProcessPluginTest : public ::testing::Test {
protected:
    ProcessPluginTest() { register_process_plugin(harness.plugins, end); }

    testing::PluginHarness harness;
    // The plug-in is registered with this object, and the tests read the restart request back from
    // it.
    ProcessEnd end;
};

TEST_F(ProcessPluginTest, ExitEndsTheLoopWithTheCode) {
    const struct {
        nlohmann::json args;
        int code;
    } cases[] = {{nlohmann::json::object(), 0}, {{{"code", 0}}, 0}, {{{"code", 3}}, 3}, {{{"code", -1}}, -1}};
    for (const auto& c : cases) {
        // Cleared for each case, since the first two both expect 0 and a leftover code would hide
        // a call that did nothing.
        harness.host.exit_code.reset();
        EXPECT_EQ(harness.call("plugin:process|exit", c.args), PluginResult(nullptr)) << c.args.dump();
        EXPECT_EQ(harness.host.exit_code, c.code) << c.args.dump();
    }
    EXPECT_FALSE(end.restart_requested());
}

TEST_F(ProcessPluginTest, MalformedCodesEndNothing) {
    // An explicit null is refused, although leaving the code out means 0. The shifted value is an
    // integer, but too large for an exit code.
    for (const nlohmann::json& code : {nlohmann::json("0"), nlohmann::json(1.5), nlohmann::json(1ll << 40),
                                       nlohmann::json(nullptr)}) {
        EXPECT_EQ(harness.call("plugin:process|exit", {{"code", code}}),
                  PluginResult(std::unexpected("exit code must be an integer")))
            << code.dump();
    }
    EXPECT_EQ(harness.host.exit_code, std::nullopt);
}

TEST_F(ProcessPluginTest, RestartEndsTheLoopAndIsRemembered) {
    EXPECT_EQ(harness.call("plugin:process|restart"), PluginResult(nullptr));
    // The code is the same as for a plain exit, so only the flag tells the two apart.
    EXPECT_EQ(harness.host.exit_code, 0);
    EXPECT_TRUE(end.restart_requested());
}

}  // namespace
}  // namespace tovra::shell
