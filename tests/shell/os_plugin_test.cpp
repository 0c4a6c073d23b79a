/*
 * Registers the os plug-in with fixed facts and asks for them as a page would, through the router
 * and the capability table. The expected answers are the registered strings, so none of them
 * depends on the machine that runs the tests.
 */
#include "shell/plugins/os_plugin.h"

#include <gtest/gtest.h>

#include "plugin_harness.h"

namespace tovra::shell {
namespace {

using nlohmann::json;

TEST(OsPluginTest, EachCommandAnswersItsFieldToTheMainWindowOnly) {
    PluginHarness harness;
    register_os_plugin(harness.plugins, {.platform = "linux",
                                         .version = "6.12.0",
                                         .os_type = "linux",
                                         .family = "unix",
                                         .arch = "aarch64",
                                         .exe_extension = "",
                                         .locale = "pt-BR"});
    const std::pair<const char*, json> answers[] = {
        {"platform", "linux"}, {"version", "6.12.0"}, {"os_type", "linux"}, {"family", "unix"},
        {"arch", "aarch64"},   {"exe_extension", ""}, {"locale", "pt-BR"},
    };
    for (const auto& [command, answer] : answers) {
        const std::string name = std::string("plugin:os|") + command;
        EXPECT_EQ(harness.value(name), answer) << command;
        // A refusal comes back as an error object, which keeps it apart from a plain string
        // answer.
        EXPECT_EQ(harness.value(name, {}, "overlay"), json({{"error", "Command " + name + " not allowed by ACL"}}));
    }
}

TEST(OsPluginTest, AnUnknownLocaleIsNull) {
    PluginHarness harness;
    // A default OsInfo has no locale. That is answered as null, while a known but empty value,
    // such as exe_extension above, stays an empty string.
    register_os_plugin(harness.plugins, platform::OsInfo{});
    EXPECT_EQ(harness.value("plugin:os|locale"), json(nullptr));
}

}  // namespace
}  // namespace tovra::shell
