/*
 * Checks which `open` commands are run for a macOS privacy pane, in what order and with what
 * result, and how a translocated executable path is recognised. Most pane tests pass a fake runner
 * with scripted outcomes to open_mac_privacy_pane, then compare the requests it recorded, the
 * returned value or error, and the captured log. Each runner is built fresh for its case, so no
 * recorded request carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_process_runner.h"
#include "services/privacy_panes.h"
#include "services_test_support.h"

namespace tovra::services {
namespace {

using platform::FakeProcessRunner;
using Outcome = FakeProcessRunner::Outcome;

// Order matters: a case expects a prefix of this list, so moving an entry changes what every
// shorter run means. The first two entries carry the pane name, so the list fits only calls made
// with Privacy_Microphone.
const std::vector<std::vector<std::string>> all_attempts{
    {"x-apple.systemsettings:com.apple.preference.security?Privacy_Microphone"},
    {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
    {"x-apple.systemsettings:com.apple.SystemSettings.extension"},
    {"-b", "com.apple.systempreferences"},
    {"-b", "com.apple.SystemSettings"},
};

std::vector<std::vector<std::string>> arguments_of(const FakeProcessRunner& runner) {
    std::vector<std::vector<std::string>> seen;
    for (const auto& request : runner.requests()) {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and would
        // not compile in a function that returns one.
        EXPECT_EQ(request.program, "open");
        seen.push_back(request.args);
    }
    return seen;
}

TEST(OpenPrivacyPane, TriesEveryAddressThenTheBundlesUntilOneOpens) {
    const Outcome ok = FakeProcessRunner::exits(0);
    const Outcome bad = FakeProcessRunner::exits(1);
    const Outcome killed = FakeProcessRunner::killed_by(15);
    const Outcome missing = FakeProcessRunner::fails_to_start(ENOENT);
    struct Case {
        const char* name;
        std::deque<Outcome> outcomes;
        // Length of the expected prefix of all_attempts: 4 leaves out only the last bundle id.
        std::size_t runs;
        bool resolves;
    };
    // The three addresses are all run even after one succeeds, while the bundle ids stop at the
    // first success. So four good outcomes give 3 + 1 = 4 runs, and a good first address followed
    // by failures still gives 5 runs and a success.
    const std::vector<Case> cases{
        {"all_addresses_and_first_bundle_open", {ok, ok, ok, ok}, 4, true},
        {"only_the_second_bundle_opens", {bad, bad, bad, bad, ok}, 5, true},
        {"first_address_counts_when_bundles_fail", {ok, bad, bad, bad, bad}, 5, true},
        {"everything_fails", {missing, killed, bad, missing, bad}, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeProcessRunner tools(c.outcomes, bad);

        auto result = open_mac_privacy_pane("Privacy_Microphone", tools);

        EXPECT_EQ(result.has_value(), c.resolves);
        // This tests whether a value is present, not whether that value is true, hence the
        // separate check of *result. Branching also keeps error() from being read on a success
        // when an expectation above has already failed.
        if (result) {
            EXPECT_TRUE(*result);
        } else {
            EXPECT_EQ(result.error(), "Failed to open macOS System Settings");
        }
        // Comparing whole vectors checks count, order and arguments together. The parentheses
        // matter: braces would build a vector holding the two iterators.
        EXPECT_EQ(arguments_of(tools),
                  std::vector(all_attempts.begin(), all_attempts.begin() + static_cast<std::ptrdiff_t>(c.runs)));
    }
}

TEST(OpenPrivacyPane, LogsEachAttemptInItsOwnWords) {
    testing::LogCapture log;
    FakeProcessRunner tools({FakeProcessRunner::fails_to_start(ENOENT), FakeProcessRunner::killed_by(15),
                             FakeProcessRunner::exits(0), FakeProcessRunner::exits(3),
                             FakeProcessRunner::fails_to_start(EACCES)});

    ASSERT_TRUE(open_mac_privacy_pane("Privacy_Accessibility", tools));

    // Outcomes are used up in order, one per attempt, so each wording is tied to its cause: a
    // failed start gives the system error text and number, death by signal gives "status None",
    // and exit code 3 gives "status Some(3)". The third attempt succeeded, so the closing line
    // reports completion although both bundle ids failed after it.
    EXPECT_EQ(log.messages(),
              (std::vector<std::string>{
                  "[Permissions] open_privacy_pane_requested pane=Privacy_Accessibility",
                  "[Permissions] Failed to open macOS settings URL "
                  "x-apple.systemsettings:com.apple.preference.security?Privacy_Accessibility: No such file or "
                  "directory (os error 2)",
                  "[Permissions] Failed to open macOS settings URL "
                  "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility: status None",
                  "[Permissions] Opened macOS settings URL x-apple.systemsettings:com.apple.SystemSettings.extension "
                  "successfully",
                  "[Permissions] Failed to open System Settings by bundle id com.apple.systempreferences: status "
                  "Some(3)",
                  "[Permissions] Failed to open System Settings by bundle id com.apple.SystemSettings: Permission "
                  "denied (os error 13)",
                  "[Permissions] open_privacy_pane_completed pane=Privacy_Accessibility",
              }));
    // The entries of messages() come without level and target, so the WARN level has to be looked
    // for in the full text.
    EXPECT_NE(log.text().find("[tovra_lib][WARN] [Permissions] Failed to open System Settings"), std::string::npos);
}

TEST(OpenPrivacyPane, RefusesOtherPanesBeforeStartingAnything) {
    // Names must match exactly: a supported pane in another letter case is refused like an unknown
    // one, and an empty name leaves nothing after the colon in the message.
    for (const char* pane : {"Privacy_Camera", "privacy_microphone", "PRIVACY_ACCESSIBILITY", ""}) {
        FakeProcessRunner tools;
        EXPECT_EQ(open_mac_privacy_pane(pane, tools).error(), std::string("Unsupported macOS privacy pane: ") + pane);
        EXPECT_TRUE(tools.requests().empty());
    }
}

// There are no settings panes here: every attempt fails without anything
// being run, and the failure is the one of a machine where they all failed.
TEST(OpenPrivacyPane, FailsWithoutRunningAnythingOnThisPlatform) {
    testing::LogCapture log;
    EXPECT_EQ(open_mac_privacy_pane("Privacy_Microphone").error(), "Failed to open macOS System Settings");
    // Only the last message is compared, so lines logged before it do not affect this test.
    EXPECT_EQ(log.messages().back(),
              "[Permissions] open_privacy_pane_failed pane=Privacy_Microphone all open commands failed");
}

TEST(AppTranslocation, LooksForTheWordInTheExecutablePath) {
    struct Case {
        std::string path;
        bool translocated;
    };
    // The match is a case-sensitive substring search, not a comparison of whole folder names:
    // "NotAppTranslocationReally" counts, "apptranslocation" does not. The \xff byte is never
    // valid in UTF-8, so the search has to work on paths that are not valid text.
    for (const Case& c : {
             Case{"/private/var/folders/x/AppTranslocation/ABC/d/Tovra.app/Contents/MacOS/tovra", true},
             Case{"/tmp/NotAppTranslocationReally/tovra", true},
             Case{"/private/var/folders/x/apptranslocation/tovra", false},
             Case{"/Applications/Tovra.app/Contents/MacOS/tovra", false},
             Case{"/tmp/\xff/AppTranslocation/tovra", true},
         })
        EXPECT_EQ(is_translocated_path(c.path), c.translocated) << c.path;
    EXPECT_FALSE(check_app_translocation());
}

}  // namespace
}  // namespace tovra::services
