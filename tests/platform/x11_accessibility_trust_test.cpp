/*
 * Checks that X11AccessibilityTrust reports no trust without a display, and that with one the
 * answer depends on the server's extensions, using Xvfb servers started with and without XTEST. In
 * these cases prompt and is_trusted must agree. The scripted fake is checked for its answers and
 * its counts.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_accessibility_trust.h"
#include "platform/linux/x11_accessibility_trust.h"

// Last: its macros would clash with the headers above.
#include "fixtures/xvfb_server.h"

namespace tovra::platform {
namespace {

// Looks in three fixed folders and does not search PATH.
bool have_xvfb() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (std::filesystem::exists(std::filesystem::path(dir) / "Xvfb")) return true;
    return false;
}

TEST(X11AccessibilityTrust, NoDisplayMeansNoTrust) {
    // Stands for a display on which no server answers.
    X11AccessibilityTrust trust(":4095");
    EXPECT_FALSE(trust.is_trusted());
    EXPECT_FALSE(trust.prompt());
}

TEST(X11AccessibilityTrust, NeedsBothKeyExtensions) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        std::vector<std::string> args;
        bool trusted;
    };
    // The server cannot be started without XInput, so only XTest is taken away.
    for (const Case& c : {Case{{}, true}, Case{{"-extension", "XTEST"}, false}}) {
        test::XvfbServer server(c.args);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        // The extensions of a foreign server on this display would decide the result, so the case
        // is skipped.
        if (!server.answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server.display();
        X11AccessibilityTrust trust(server.display());
        EXPECT_EQ(trust.is_trusted(), c.trusted) << (c.args.empty() ? "plain" : c.args[1]);
        EXPECT_EQ(trust.prompt(), c.trusted);
    }
}

TEST(FakeAccessibilityTrust, FollowsItsScriptAndCounts) {
    // The first query uses up false. The prompt then answers true without using it up, so the next
    // query gets true as well. Prompts are counted apart: three queries, one prompt.
    FakeAccessibilityTrust trust({false, true});
    EXPECT_FALSE(trust.is_trusted());
    EXPECT_TRUE(trust.prompt());  // what the next question would answer
    EXPECT_TRUE(trust.is_trusted());
    EXPECT_TRUE(trust.is_trusted());  // the last answer repeats
    EXPECT_EQ(trust.trust_queries(), 3);
    EXPECT_EQ(trust.prompts(), 1);
}

}  // namespace
}  // namespace tovra::platform
