/*
 * Drives the notification commands as a page would and compares the JSON answers with what a fake
 * server has on screen. Two numberings are in play: the page picks its own ids, while the server
 * numbers its notifications from 1, and the plugin has to translate between them. The tests follow
 * that mapping through posting, replacing, removing and dismissal by the user, then cover bad
 * arguments, server failures and the window restriction.
 */
#include <gtest/gtest.h>

#include <format>

#include "platform/fake/fake_notifications.h"
#include "plugin_call.h"
#include "shell/plugins/notification_plugin.h"

namespace tovra::shell {
namespace {

using nlohmann::json;
using platform::FakeNotifications;
using Shown = FakeNotifications::Shown;

class NotificationPluginTest : public ::testing::Test {
protected:
    // The fixture keeps its own shared pointer to the server, so tests can inspect on_screen,
    // dismiss a notification or set a failure behind the plugin's back.
    NotificationPluginTest() { register_notification_plugin(page.plugins, server); }

    // Wraps the options under the "options" key the command expects, so a test that needs the key
    // to be absent has to use page.call directly.
    Answer notify(json options) { return page.call("plugin:notification|notify", {{"options", std::move(options)}}); }
    Answer active() { return page.call("plugin:notification|get_active", json::object()); }

    test::PluginCaller page;
    std::shared_ptr<FakeNotifications> server = std::make_shared<FakeNotifications>();
};

TEST_F(NotificationPluginTest, PermissionIsGranted) {
    EXPECT_EQ(page.call("plugin:notification|is_permission_granted", json::object()), (Answer{true, "true"}));
    EXPECT_EQ(page.call("plugin:notification|request_permission", json::object()), (Answer{true, R"("granted")"}));
    EXPECT_EQ(page.call("plugin:notification|permission_state", json::object()), (Answer{true, R"("granted")"}));
}

TEST_F(NotificationPluginTest, ThePagesIdsNameTheServersNotifications) {
    EXPECT_EQ(notify({{"id", 1234567}, {"title", "Transcribing"}, {"body", "<b>a</b> & b"}}), (Answer{true, "null"}));
    EXPECT_EQ(page.call("plugin:notification|show", {{"options", {{"id", 7}, {"title", "Saved"}}}}),
              (Answer{true, "null"}));
    // Page id 1234567 became server id 1 and page id 7 became 2. The body arrives with its markup
    // characters untouched, and an omitted body is an empty string.
    EXPECT_EQ(server->on_screen,
              (std::map<std::uint32_t, Shown>{{1, {"Transcribing", "<b>a</b> & b"}}, {2, {"Saved", ""}}}));
    // The answer carries the page's ids, not the server's, and id 7 comes first although it was
    // posted second.
    EXPECT_EQ(active(), (Answer{true, R"([{"body":"","id":7,"title":"Saved"},)"
                                      R"({"body":"<b>a</b> & b","id":1234567,"title":"Transcribing"}])"}));

    // The same id again replaces the one on screen.
    EXPECT_TRUE(notify({{"id", 1234567}, {"title", "Done"}, {"body", "text"}}).ok);
    // Server id 1 is kept, so the notification was updated in place and no third one appeared.
    EXPECT_EQ(server->on_screen, (std::map<std::uint32_t, Shown>{{1, {"Done", "text"}}, {2, {"Saved", ""}}}));

    // Removing names the page's ids; an unknown one is no error.
    EXPECT_EQ(page.call("plugin:notification|remove_active", {{"notifications", {{{"id", 1234567}}, {{"id", 99}}}}}),
              (Answer{true, "null"}));
    EXPECT_EQ(server->on_screen, (std::map<std::uint32_t, Shown>{{2, {"Saved", ""}}}));
    // cancel takes bare ids, whereas remove_active takes objects with an id field.
    EXPECT_EQ(page.call("plugin:notification|cancel", {{"notifications", {7}}}), (Answer{true, "null"}));
    EXPECT_TRUE(server->on_screen.empty());
    EXPECT_EQ(active(), (Answer{true, "[]"}));

    // A removed id shows anew.
    EXPECT_TRUE(notify({{"id", 1234567}, {"title", "Again"}}).ok);
    // The removal dropped the old mapping, so page id 1234567 now gets server id 3 rather than 1
    // again.
    EXPECT_EQ(server->on_screen, (std::map<std::uint32_t, Shown>{{3, {"Again", ""}}}));
}

TEST_F(NotificationPluginTest, WhatTheUserDismissedIsNoLongerActive) {
    ASSERT_TRUE(notify({{"id", 5}, {"title", "One"}}).ok);
    ASSERT_TRUE(notify({{"id", 6}, {"title", "Two"}}).ok);
    // The argument is the server's id: 1 belongs to page id 5, which was posted first.
    server->dismiss(1);
    EXPECT_EQ(active(), (Answer{true, R"([{"body":"","id":6,"title":"Two"}])"}));
    // The same id then posts a new notification instead of updating a gone one.
    ASSERT_TRUE(notify({{"id", 5}, {"title", "One again"}}).ok);
    EXPECT_EQ(server->on_screen, (std::map<std::uint32_t, Shown>{{2, {"Two", ""}}, {3, {"One again", ""}}}));
}

TEST_F(NotificationPluginTest, BadArgumentsAndServerFailuresAreRejections) {
    EXPECT_EQ(page.call("plugin:notification|notify", json::object()),
              (Answer{false, R"("missing object argument `options`")"}));
    EXPECT_EQ(notify({{"id", "x"}, {"title", "t"}}), (Answer{false, R"("notification ids must be integers")"}));
    // No id is given here, so the title alone causes the rejection; an id is optional.
    EXPECT_EQ(notify({{"title", 3}}), (Answer{false, R"("notification `title` must be a string")"}));
    EXPECT_EQ(page.call("plugin:notification|remove_active", {{"notifications", {{{"id", 1.5}}}}}),
              (Answer{false, R"("notification ids must be integers")"}));
    EXPECT_EQ(page.call("plugin:notification|cancel", json::object()),
              (Answer{false, R"("missing list argument `notifications`")"}));
    // None of the rejected calls above got as far as posting.
    EXPECT_TRUE(server->on_screen.empty());

    ASSERT_TRUE(notify({{"id", 1}, {"title", "t"}}).ok);
    // From here on the fake refuses to post and to remove, while get_active still answers.
    server->failure = "no notification service";
    EXPECT_EQ(notify({{"id", 2}, {"title", "t"}}), (Answer{false, R"("no notification service")"}));
    EXPECT_EQ(page.call("plugin:notification|remove_active", {{"notifications", {{{"id", 1}}}}}),
              (Answer{false, R"("failed to remove notification 1: no notification service")"}));
    // The failed post of id 2 was not recorded, and the failed removal left id 1 active, so the
    // list still matches the screen.
    EXPECT_EQ(active(), (Answer{true, R"([{"body":"","id":1,"title":"t"}])"}));
}

TEST_F(NotificationPluginTest, OnlyTheMainWindowNotifies) {
    EXPECT_EQ(notify({{"title", "t"}}).ok, true);
    // The same options succeeded one line earlier; only the window name "overlay" differs.
    EXPECT_EQ(page.call("plugin:notification|notify", {{"options", {{"title", "t"}}}}, "overlay"),
              (Answer{false, R"("Command plugin:notification|notify not allowed by ACL")"}));
    EXPECT_EQ(server->on_screen.size(), 1u);
}

}  // namespace
}  // namespace tovra::shell
