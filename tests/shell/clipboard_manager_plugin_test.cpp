/*
 * Runs the clipboard plug-in's read and write commands through a harness against a fake clipboard
 * that starts with the text "before". The tests compare both the answer given to the page and what
 * the fake holds afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/fake_clipboard.h"
#include "shell/plugin_test_support.h"
#include "shell/plugins/clipboard_manager_plugin.h"

namespace tovra::shell {
namespace {

class ClipboardManagerPluginTest : public ::testing::Test {
protected:
    ClipboardManagerPluginTest() { register_clipboard_manager_plugin(harness.plugins, clipboard); }

    testing::PluginHarness harness;
    platform::FakeClipboard clipboard{"before"};
};

TEST_F(ClipboardManagerPluginTest, ReadsAndWritesTheClipboardNotThePrimarySelection) {
    EXPECT_EQ(harness.call("plugin:clipboard-manager|read_text"), PluginResult("before"));
    EXPECT_EQ(harness.call("plugin:clipboard-manager|write_text", {{"text", "héllo\nworld"}}),
              PluginResult(nullptr));
    EXPECT_EQ(clipboard.contents(), "héllo\nworld");
    // No value at all, as opposed to an empty text, shows that the write never touched the primary
    // selection.
    EXPECT_EQ(clipboard.contents(platform::Selection::primary), std::nullopt);
    EXPECT_EQ(harness.call("plugin:clipboard-manager|read_text"), PluginResult("héllo\nworld"));
    // The log holds only the three commands' operations, in order; looking at contents() adds
    // nothing to it.
    EXPECT_EQ(clipboard.operations(), (std::vector<std::string>{"read", "write héllo\nworld", "read"}));
}

TEST_F(ClipboardManagerPluginTest, FailuresAndMissingTextAreErrors) {
    clipboard.fail_reads("no display");
    EXPECT_EQ(harness.call("plugin:clipboard-manager|read_text"), PluginResult(std::unexpected("no display")));
    clipboard.fail_write(1, "the clipboard refused the text");
    EXPECT_EQ(harness.call("plugin:clipboard-manager|write_text", {{"text", "x"}}),
              PluginResult(std::unexpected("the clipboard refused the text")));
    // An absent text and one of the wrong type, here the number 5, get the same message.
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"text", 5}}})
        EXPECT_EQ(harness.call("plugin:clipboard-manager|write_text", args),
                  PluginResult(std::unexpected("missing string argument `text`")))
            << args.dump();
    // Neither the refused write nor the two bad calls changed the text. contents() still answers
    // although reads were made to fail.
    EXPECT_EQ(clipboard.contents(), "before");
}

}  // namespace
}  // namespace tovra::shell
