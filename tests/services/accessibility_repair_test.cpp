/*
 * Runs the accessibility permission repair on a temporary app bundle with scripted trust answers
 * and a fake process runner, then compares the result, the state file, the log and the tool runs.
 * A call reads the stored state, asks for trust, may reset the permission through tccutil, may
 * prompt, and writes the state back. Whether a reset is due depends on the stored fingerprint, on
 * trust seen earlier and on the build last reset. Failing calls must leave the file as it was. The
 * remaining tests cover the label, the bundle lookup and the lock around overlapping calls.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fake/fake_accessibility_trust.h"
#include "platform/fake/fake_process_runner.h"
#include "services/accessibility_repair.h"
#include "services_test_support.h"
#include "support/json/writer.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;
using platform::FakeAccessibilityTrust;
using platform::FakeProcessRunner;
using testing::LogCapture;
using testing::TempDir;

// Milliseconds since the Unix epoch. The program file's time is compared with started_at, the
// bundle's time is part of the fingerprint, and clock_ms must equal the time the fixture gives its
// clock, 500 seconds after the start.
constexpr u128 started_at = 2'000'000'000'000;
constexpr u128 bundle_mtime = 1'800'000'000'000;
constexpr u128 clock_ms = 2'000'000'500'000;

// Splits milliseconds into whole seconds and nanoseconds: started_at + 1 becomes 2000000000 s and
// 1 * 1000000 ns, so a difference of one millisecond survives where the file system stores times
// that finely. Access and modification time get the same value. A failed assertion leaves this
// helper but not the test that called it.
void set_mtime(const fs::path& path, u128 ms) {
    const timespec at{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    const timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// These values are repeated in current_fingerprint() and in the expected state file, so a change
// here has to be made there too.
core::BuildInfo build(std::string signature = "sig-1") {
    core::BuildInfo info;
    info.marketingVersion = "1.0.0";
    info.bundleVersion = "7";
    info.gitCommit = "abc1234";
    info.builtAtIso = "2026-01-01T00:00:00Z";
    info.buildSignature = std::move(signature);
    return info;
}

// Lays out a bundle with one program file in a temporary folder and supplies the state file that a
// call starts from. The data folder is not created here, so without store() a call meets a first
// run.
class RepairTest : public ::testing::Test {
protected:
    // The times are set after the file is written, because creating entries inside a folder
    // updates that folder's own time. The program is 5 seconds older than the process, so no
    // relaunch is asked for unless a test changes that.
    RepairTest() : clock_(std::chrono::system_clock::time_point(std::chrono::milliseconds(2'000'000'500'000))) {
        testing::write_file(executable_, "binary");
        set_mtime(executable_, started_at - 5000);
        set_mtime(bundle_, bundle_mtime);
    }

    // The tests read the counters of trust and tools after the call, so both must outlive the
    // returned value.
    RepairSystem system(FakeAccessibilityTrust& trust, FakeProcessRunner& tools) {
        return RepairSystem{trust, tools, executable_, data_dir_, build_, "com.tovra.app", started_at, clock_};
    }

    // What a call should record for this installation. Stored unchanged, it makes the next call
    // see no install change.
    InstallFingerprint current_fingerprint() {
        return InstallFingerprint{"com.tovra.app", bundle_.string(), executable_.string(), "sig-1", "1.0.0", "7",
                                  "abc1234", "2026-01-01T00:00:00Z", bundle_mtime};
    }

    // Writes the state directly, so a test can begin from one that no earlier call produced.
    void store(const AccessibilityRecoveryState& state) {
        testing::write_file(state_file(), json::to_text(state, json::Writer::Style::indented));
    }

    // A function that returns a value cannot use ASSERT, so an unreadable file is reported and a
    // default state returned; the comparisons that follow may then fail as well.
    AccessibilityRecoveryState stored() {
        auto state = read_recovery_state(data_dir_);
        EXPECT_TRUE(state.has_value()) << state.error();
        return state.value_or(AccessibilityRecoveryState{});
    }

    fs::path state_file() const { return data_dir_ / "accessibility-recovery.json"; }

    // The paths below are built from temp_, so it has to be declared before them.
    TempDir temp_;
    fs::path data_dir_ = temp_ / "data";
    fs::path bundle_ = temp_ / "Applications/Tovra.app";
    fs::path executable_ = temp_ / "Applications/Tovra.app/Contents/MacOS/tovra";
    core::BuildInfo build_ = build();
    FakeClock clock_;
};

TEST_F(RepairTest, FirstTrustedRunWritesTheWholeStateAndLogsTheResult) {
    // The answers are given out in order; here the first one already grants trust, so neither a
    // reset nor a prompt follows.
    FakeAccessibilityTrust trust({true});
    FakeProcessRunner tools;
    LogCapture log;

    auto result = repair_accessibility_permissions(system(trust, tools), false, true);

    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, (AccessibilityRepairResult{true, false, false, false, false, false, "trusted", bundle_.string(),
                                                  "sig-1"}));
    // Pins the member names and their order in the JSON text, not just the values.
    EXPECT_EQ(json::to_text(*result),
              R"({"trusted":true,"prompted":false,"didReset":false,"installChanged":false,"needsUserApproval":false,)"
              R"("relaunchRequired":false,"recoveryState":"trusted","bundlePath":")" +
                  bundle_.string() + R"(","buildSignature":"sig-1"})");
    // Compared as text, so indentation, member order, the explicit null and the missing final
    // newline all count. The null shows that trust without a reset records no reset, and
    // updatedAtMs is the fake clock's time.
    EXPECT_EQ(testing::read_file(state_file()), "{\n"
                                                "  \"version\": 1,\n"
                                                "  \"hasSeenAccessibilityTrusted\": true,\n"
                                                "  \"lastTccResetBuildSignature\": null,\n"
                                                "  \"lastInstallFingerprint\": {\n"
                                                "    \"bundleIdentifier\": \"com.tovra.app\",\n"
                                                "    \"bundlePath\": \"" + bundle_.string() + "\",\n"
                                                "    \"executablePath\": \"" + executable_.string() + "\",\n"
                                                "    \"buildSignature\": \"sig-1\",\n"
                                                "    \"marketingVersion\": \"1.0.0\",\n"
                                                "    \"bundleVersion\": \"7\",\n"
                                                "    \"gitCommit\": \"abc1234\",\n"
                                                "    \"builtAtIso\": \"2026-01-01T00:00:00Z\",\n"
                                                "    \"bundleModifiedAtMs\": 1800000000000\n"
                                                "  },\n"
                                                "  \"pendingPostRelaunchPrompt\": false,\n"
                                                "  \"updatedAtMs\": 2000000500000\n"
                                                "}");
    // The data folder must hold the state file and nothing else, such as a temporary file left
    // from the write.
    EXPECT_EQ(testing::entries_of(data_dir_), std::set<std::string>{"accessibility-recovery.json"});
    EXPECT_TRUE(tools.requests().empty());
    EXPECT_NE(log.text().find("[tovra_lib::accessibility_repair][INFO] [Permissions] accessibility_repair_result "
                              "trusted=true prompted=false did_reset=false install_changed=false "
                              "needs_user_approval=false relaunch_required=false recovery_state=trusted bundle_path=" +
                              bundle_.string() + " build_signature=sig-1\n"),
              std::string::npos)
        << log.text();
}

// One row of the decision table: the starting state, the two flags, the trust answers and what the
// call should return and do.
struct Scenario {
    std::string name;
    // The stored state, changed from a state that matches this installation
    // (the current fingerprint, signature reset already, never trusted);
    // none: no file.
    void (*stored)(AccessibilityRecoveryState&, const InstallFingerprint&);
    // Asks for a reset even when none is due, though trust already granted still prevents it.
    bool force;
    // Whether the call may show the prompt. Without it an untrusted call is still labelled
    // "prompted", since the label does not depend on this flag.
    bool prompt;
    // Answers in the order the call asks for them. With {false, true} the first leaves trust open
    // and the second, taken just before prompting, makes the prompt unnecessary.
    std::deque<bool> trust_answers;
    AccessibilityRepairResult expected;  // bundlePath and buildSignature filled in by the test
    // Expected number of tccutil runs.
    int resets;
    int prompts;
};

// Covers the rules for a reset and for the label. An untrusted call resets when forced, or when
// the installation changed or trust was seen before and this build has not been reset yet. A
// changed signature, bundle path or bundle time counts as an install change; a first run without a
// file does not.
std::vector<Scenario> scenarios() {
    using S = AccessibilityRecoveryState;
    using F = InstallFingerprint;
    // Approval is needed exactly when trust is missing, so it is derived. No row asks for a
    // relaunch, because the fixture's program is older than the process.
    const auto r = [](bool trusted, bool prompted, bool did_reset, bool changed, const char* label) {
        return AccessibilityRepairResult{trusted, prompted, did_reset, changed, !trusted, false, label, "", ""};
    };
    return {
        {"first_run_untrusted_prompts", nullptr, false, true, {false}, r(false, true, false, false, "prompted"), 0, 1},
        {"first_run_without_prompt", nullptr, false, false, {false}, r(false, false, false, false, "prompted"), 0, 0},
        {"new_build_resets_once",
         [](S& s, const F&) {
             // The stored signature differs from sig-1 and no reset is on record, so both
             // conditions for a reset are met.
             s.lastInstallFingerprint->buildSignature = "sig-0";
             s.lastTccResetBuildSignature.reset();
         },
         false, true, {false}, r(false, true, true, true, "prompted_after_reset"), 1, 1},
        {"new_build_trusted_after_reset",
         [](S& s, const F&) {
             // A reset is on record, but for sig-0. It does not count for sig-1, so this build
             // gets its own, and trust arrives after the prompt.
             s.lastInstallFingerprint->buildSignature = "sig-0";
             s.lastTccResetBuildSignature = "sig-0";
         },
         false, true, {false, false, true}, r(true, true, true, true, "trusted_after_reset"), 1, 1},
        {"moved_bundle_after_reset_of_this_build",
         [](S& s, const F&) { s.lastInstallFingerprint->bundlePath = "/elsewhere/Tovra.app"; }, false, true, {false},
         r(false, true, false, true, "prompted_after_install_change"), 0, 1},
        {"bundle_time_became_known",
         [](S& s, const F&) { s.lastInstallFingerprint->bundleModifiedAtMs.reset(); }, false, true, {false},
         r(false, true, false, true, "prompted_after_install_change"), 0, 1},
        {"other_fields_do_not_count",
         [](S& s, const F&) {
             // These three differ from the current installation but are not compared, so the call
             // reports no install change and resets nothing.
             s.lastInstallFingerprint->marketingVersion = "0.9";
             s.lastInstallFingerprint->executablePath = "/old/tovra";
             s.lastInstallFingerprint->gitCommit = "fff";
         },
         false, true, {false}, r(false, true, false, false, "prompted"), 0, 1},
        {"trust_lost_resets_once_per_build",
         [](S& s, const F&) {
             // Trust was seen before and is now refused. That makes a reset due although the
             // fingerprint still matches, and so didReset is true while installChanged is false.
             s.hasSeenAccessibilityTrusted = true;
             s.lastTccResetBuildSignature.reset();
         },
         false, true, {false}, r(false, true, true, false, "prompted_after_reset"), 1, 1},
        {"trust_lost_after_reset_of_this_build", [](S& s, const F&) { s.hasSeenAccessibilityTrusted = true; }, false,
         true, {false}, r(false, true, false, false, "prompted"), 0, 1},
        {"force_resets_anyway", [](S&, const F&) {}, true, false, {false},
         r(false, false, true, false, "prompted_after_reset"), 1, 0},
        {"force_while_trusted_does_not_reset", [](S&, const F&) {}, true, true, {true},
         r(true, false, false, false, "trusted"), 0, 0},
        {"trusted_by_the_time_of_the_prompt", nullptr, false, true, {false, true},
         r(true, false, false, false, "trusted"), 0, 0},
    };
}

class RepairScenarioTest : public RepairTest, public ::testing::WithParamInterface<Scenario> {};

// Runs one row: builds the starting file, makes a single call, then checks the result, the
// prompts, the tool runs and the state left behind.
TEST_P(RepairScenarioTest, DecidesResetPromptAndLabel) {
    const Scenario& scenario = GetParam();
    // Kept after the call, because the expected state carries over values from it; empty means
    // that there was no file.
    std::optional<AccessibilityRecoveryState> before;
    if (scenario.stored) {
        // The baseline matches this installation and has its reset on record, so by itself it
        // gives no reason for a reset. The row then changes just what it is about.
        before.emplace();
        before->lastTccResetBuildSignature = "sig-1";
        before->lastInstallFingerprint = current_fingerprint();
        before->updatedAtMs = 5;
        scenario.stored(*before, current_fingerprint());
        store(*before);
    }
    FakeAccessibilityTrust trust(scenario.trust_answers);
    FakeProcessRunner tools;

    auto result = repair_accessibility_permissions(system(trust, tools), scenario.force, scenario.prompt);

    ASSERT_TRUE(result) << result.error();
    AccessibilityRepairResult expected = scenario.expected;
    expected.bundlePath = bundle_.string();
    expected.buildSignature = "sig-1";
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(trust.prompts(), scenario.prompts);
    // Builds as many copies of the one expected request as there should be resets; a count of 0
    // gives an empty list, which also proves that no other tool was run.
    const std::vector<platform::ProcessRequest> resets(
        scenario.resets, {"tccutil", {"reset", "Accessibility", "com.tovra.app"}, platform::Stdio::inherit,
                          platform::Stdio::inherit});
    EXPECT_EQ(tools.requests(), resets);

    // Every successful call stores this installation and the time; trust,
    // once seen, stays seen.
    const AccessibilityRecoveryState after = stored();
    EXPECT_EQ(after.lastInstallFingerprint, current_fingerprint());
    EXPECT_EQ(after.updatedAtMs, clock_ms);
    // Trust seen before must survive a call that finds it missing: an earlier true with an
    // untrusted result still gives true.
    EXPECT_EQ(after.hasSeenAccessibilityTrusted, expected.trusted || (before && before->hasSeenAccessibilityTrusted));
    // A reset records this build's signature. Otherwise the earlier value stays, even one for
    // another build, and without a file it stays empty.
    EXPECT_EQ(after.lastTccResetBuildSignature,
              expected.didReset ? std::optional<std::string>("sig-1")
                                : (before ? before->lastTccResetBuildSignature : std::nullopt));
}

// The row's name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, RepairScenarioTest, ::testing::ValuesIn(scenarios()),
                         [](const auto& param_info) { return param_info.param.name; });

// The stored state has seen trust and has no reset on record, so the first call resets and stores
// sig-1. The second reads that file, finds its own signature and only prompts. Both share one
// process runner, whose single request covers the two calls.
TEST_F(RepairTest, ASecondUntrustedCallOfTheSameBuildDoesNotResetAgain) {
    AccessibilityRecoveryState state;
    state.hasSeenAccessibilityTrusted = true;
    state.lastInstallFingerprint = current_fingerprint();
    store(state);
    FakeAccessibilityTrust trust({false});
    FakeProcessRunner tools;

    auto first = repair_accessibility_permissions(system(trust, tools), false, true);
    auto second = repair_accessibility_permissions(system(trust, tools), false, true);

    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->recoveryState, "prompted_after_reset");
    EXPECT_EQ(second->recoveryState, "prompted");
    EXPECT_FALSE(second->didReset);
    EXPECT_EQ(tools.requests().size(), 1u);
}

// A program file changed after the process started means that the running code is not the
// installed one, so a prompt now would be of no use. The reset still takes place; the prompt is
// left pending in the stored state.
TEST_F(RepairTest, AProgramNewerThanTheProcessAsksForARelaunchWithoutPrompting) {
    struct Case {
        const char* name;
        std::optional<u128> executable_mtime;  // none: the file is gone
        bool relaunch;
    };
    // The comparison is strict: one millisecond later asks for a relaunch, the same millisecond
    // does not. A file whose time cannot be read is treated like a newer one.
    for (const Case& c : {Case{"one_ms_newer", started_at + 1, true}, Case{"same_time", started_at, false},
                          Case{"unreadable", std::nullopt, true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(state_file());
        testing::write_file(executable_, "binary");
        if (c.executable_mtime)
            set_mtime(executable_, *c.executable_mtime);
        else
            fs::remove(executable_);
        AccessibilityRecoveryState state;
        state.hasSeenAccessibilityTrusted = true;  // so a reset is due
        // No fingerprint is stored, which does not count as an install change: the log text below
        // has install_changed=false.
        store(state);
        FakeAccessibilityTrust trust({false});
        FakeProcessRunner tools;
        LogCapture log;

        auto result = repair_accessibility_permissions(system(trust, tools), false, true);

        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->relaunchRequired, c.relaunch);
        EXPECT_EQ(result->recoveryState, c.relaunch ? "relaunch_required" : "prompted_after_reset");
        EXPECT_TRUE(result->didReset);
        EXPECT_TRUE(result->needsUserApproval);
        // Exactly one of the two happens in each case: a prompt now, or a relaunch with the prompt
        // remembered for later.
        EXPECT_EQ(result->prompted, !c.relaunch);
        EXPECT_EQ(trust.prompts(), c.relaunch ? 0 : 1);
        EXPECT_EQ(stored().pendingPostRelaunchPrompt.value, c.relaunch);
        if (c.relaunch) {
            EXPECT_NE(log.text().find("accessibility_repair_result trusted=false prompted=false did_reset=true "
                                      "install_changed=false needs_user_approval=true relaunch_required=true "
                                      "recovery_state=relaunch_required"),
                      std::string::npos);
        }
    }
}

// The pending flag is set beforehand and trust is granted by the third answer. The call must then
// both clear the flag and remember that trust was seen.
TEST_F(RepairTest, TrustClearsThePendingRelaunchPrompt) {
    AccessibilityRecoveryState state;
    state.pendingPostRelaunchPrompt.value = true;
    store(state);
    FakeAccessibilityTrust trust({false, false, true});
    FakeProcessRunner tools;

    ASSERT_TRUE(repair_accessibility_permissions(system(trust, tools), false, true));

    const AccessibilityRecoveryState after = stored();
    EXPECT_FALSE(after.pendingPostRelaunchPrompt.value);
    EXPECT_TRUE(after.hasSeenAccessibilityTrusted);
}

// The tool exits with an error, is killed by a signal or cannot be started. In each case the whole
// call fails with a message that tells them apart.
TEST_F(RepairTest, AFailedResetRejectsAndLeavesTheFileAsItWas) {
    struct Case {
        FakeProcessRunner::Outcome outcome;
        std::string message;
    };
    const std::vector<Case> cases{
        {FakeProcessRunner::exits(1), "tccutil reset Accessibility com.tovra.app failed with status exit status: 1"},
        {FakeProcessRunner::killed_by(9),
         "tccutil reset Accessibility com.tovra.app failed with status signal: 9 (SIGKILL)"},
        {FakeProcessRunner::fails_to_start(ENOENT),
         "Failed to launch tccutil reset: No such file or directory (os error 2)"},
    };
    // Trust seen before with no reset on record makes a reset due, so the call gets as far as
    // running the tool. One store() serves the whole loop because a failed call must not change
    // the file.
    AccessibilityRecoveryState state;
    state.hasSeenAccessibilityTrusted = true;
    store(state);
    const std::string before = testing::read_file(state_file());
    for (const Case& c : cases) {
        FakeAccessibilityTrust trust({false});
        FakeProcessRunner tools({c.outcome});

        auto result = repair_accessibility_permissions(system(trust, tools), false, true);

        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.message);
        // Recording the failed reset would make later calls of this build skip it; an unchanged
        // file lets the next call try again.
        EXPECT_EQ(testing::read_file(state_file()), before);
    }
}

// A damaged file is neither replaced by defaults nor overwritten. The positions in the messages
// count characters from 1: in {} the missing field is noticed at the closing brace, column 2, and
// a null is reported at its last letter, column 81.
TEST_F(RepairTest, AStateFileThatDoesNotReadRejectsEveryCall) {
    struct Case {
        std::string text;
        std::string message;  // {path} stands for the file's path
    };
    const std::vector<Case> cases{
        {"{}", "Failed to parse accessibility recovery state at {path}: missing field `version` at line 1 column 2"},
        {R"({"version":1,"version":1})",
         "Failed to parse accessibility recovery state at {path}: duplicate field `version` at line 1 column 22"},
        {R"({"version":1,"hasSeenAccessibilityTrusted":false,"pendingPostRelaunchPrompt":null,"updatedAtMs":0})",
         "Failed to parse accessibility recovery state at {path}: invalid type: null, expected a boolean at line 1 "
         "column 81"},
        {"\xff", "Failed to read accessibility recovery state: stream did not contain valid UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testing::write_file(state_file(), c.text);
        // Trust would be granted, so nothing but the unreadable file can make the call fail.
        FakeAccessibilityTrust trust({true});
        FakeProcessRunner tools;

        auto result = repair_accessibility_permissions(system(trust, tools), false, true);

        ASSERT_FALSE(result);
        std::string expected = c.message;
        // The text for invalid UTF-8 names no path, hence the check; 6 is the length of {path}.
        if (auto at = expected.find("{path}"); at != std::string::npos) expected.replace(at, 6, state_file().string());
        EXPECT_EQ(result.error(), expected);
        EXPECT_EQ(testing::read_file(state_file()), c.text);
        // The file is read before trust is asked for, so a rejected call has not queried the
        // system.
        EXPECT_EQ(trust.trust_queries(), 0);
    }
}

// The fields left out keep the defaults of a fresh state, and a version other than 1 is read as it
// stands. The time is the largest 128-bit value, 2^128 - 1, which a parser going through a 64-bit
// integer or a double would lose.
TEST_F(RepairTest, OptionalMembersMayBeAbsentAndUnknownOnesAreIgnored) {
    testing::write_file(state_file(), R"({"version":3,"hasSeenAccessibilityTrusted":true,"extra":[1],"updatedAtMs":)"
                                      R"(340282366920938463463374607431768211455})");
    auto state = read_recovery_state(data_dir_);
    ASSERT_TRUE(state) << state.error();
    AccessibilityRecoveryState expected;
    expected.version = 3;
    expected.hasSeenAccessibilityTrusted = true;
    expected.updatedAtMs = u128_max;
    EXPECT_EQ(*state, expected);
}

// Takes one input away at a time and leaves the others usable, so each message belongs to a single
// cause.
TEST_F(RepairTest, MissingFoldersAndPathsRejectBeforeAnythingIsWritten) {
    FakeAccessibilityTrust trust({true});
    FakeProcessRunner tools;
    RepairSystem no_executable = system(trust, tools);
    no_executable.executable_path = std::unexpected(ENOENT);
    RepairSystem no_data_dir = system(trust, tools);
    no_data_dir.data_dir = std::unexpected(std::string("unknown path"));
    // A regular file in the middle of the path makes creating the folder fail with error 20, not
    // with a missing path.
    testing::write_file(temp_ / "blocked", "a file where a folder should be");
    RepairSystem blocked = system(trust, tools);
    blocked.data_dir = temp_ / "blocked" / "data";

    EXPECT_EQ(repair_accessibility_permissions(no_executable, false, true).error(),
              "Failed to resolve current executable path: No such file or directory (os error 2)");
    EXPECT_EQ(repair_accessibility_permissions(no_data_dir, false, true).error(),
              "Failed to resolve app data directory: unknown path");
    EXPECT_EQ(repair_accessibility_permissions(blocked, false, true).error(),
              "Failed to create accessibility recovery directory " + (temp_ / "blocked" / "data").string() +
                  ": Not a directory (os error 20)");
    // The first system had a usable data folder, so this shows that the program path is resolved
    // before that folder is created.
    EXPECT_FALSE(fs::exists(data_dir_));
}

// Trust decides first, then the reset, and the install change matters only when neither applies:
// trusted without a reset is plain "trusted" even on a changed installation.
TEST(RepairStateLabel, TestsTrustThenResetThenChange) {
    struct Case {
        bool trusted, did_reset, changed;
        std::string_view label;
    };
    for (const Case& c : {Case{true, true, true, "trusted_after_reset"}, Case{true, false, true, "trusted"},
                          Case{false, true, true, "prompted_after_reset"},
                          Case{false, false, true, "prompted_after_install_change"},
                          Case{false, false, false, "prompted"}})
        EXPECT_EQ(repair_state_label(c.trusted, c.did_reset, c.changed), c.label);
}

// The walk goes upwards from the program and stops at the first match, so an inner bundle wins
// over the outer one. Letter case in the extension is ignored, and .apps is no match. A folder
// named just .app has no extension by the rules of std::filesystem. Where nothing matches, the
// program's own path comes back.
TEST(EnclosingBundle, IsTheNearestAncestorWithTheAppExtension) {
    struct Case {
        fs::path executable;
        fs::path bundle;
    };
    for (const Case& c : {
             Case{"/Applications/Tovra.app/Contents/MacOS/tovra", "/Applications/Tovra.app"},
             Case{"/Volumes/X/Tovra.APP/Contents/MacOS/tovra", "/Volumes/X/Tovra.APP"},
             Case{"/a/Outer.app/Inner.App/tovra", "/a/Outer.app/Inner.App"},
             Case{"/opt/tovra.app", "/opt/tovra.app"},
             Case{"/usr/bin/tovra", "/usr/bin/tovra"},
             Case{"/x/.app/tovra", "/x/.app/tovra"},
             Case{"/x/y.apps/tovra", "/x/y.apps/tovra"},
         })
        EXPECT_EQ(enclosing_bundle(c.executable), c.bundle) << c.executable;
}

// Calls overlapping in time would each read, decide and write; the lock
// makes them run one after another.
TEST_F(RepairTest, OverlappingCallsRunOneAtATime) {
    // Measures how many calls are inside is_trusted() at the same time and keeps the highest
    // number seen. Trust stays refused, so each call goes on to the reset decision.
    class SlowTrust final : public platform::AccessibilityTrust {
    public:
        bool is_trusted() override {
            const int inside = ++inside_;
            int seen = most_;
            // Raises most_ to this caller's count unless another thread has already stored a
            // higher one. A failed exchange loads the current value into seen, so the condition is
            // tested again with fresh data.
            while (inside > seen && !most_.compare_exchange_weak(seen, inside)) {}
            // Staying inside for a while makes calls that are not held apart overlap, so that the
            // counter can show it.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inside_;
            return false;
        }
        bool prompt() override { return false; }
        std::atomic<int> inside_{0};
        std::atomic<int> most_{0};
    } trust;
    // Shared by the four callers without a lock of its own in this test; the repair's lock is what
    // keeps their use of it apart.
    FakeProcessRunner tools;
    AccessibilityRecoveryState state;
    state.hasSeenAccessibilityTrusted = true;
    store(state);

    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            // Each thread has its own system value, but trust, tools and the state file behind it
            // are common to all four.
            RepairSystem s{trust, tools, executable_, data_dir_, build_, "com.tovra.app", started_at, clock_};
            EXPECT_TRUE(repair_accessibility_permissions(s, false, true));
        });
    // Destroying a jthread joins it, so the four calls have ended before the counters are read.
    callers.clear();

    // The value 1 means that somebody was inside and that no two were there together.
    EXPECT_EQ(trust.most_.load(), 1);
    // Only the first of them saw a build that was not reset yet.
    EXPECT_EQ(tools.requests().size(), 1u);
}

// One runner with the default outcome and one that exits with 2, so success and failure are
// checked side by side.
TEST(ResetTccPermissions, LogsAndAnswersTrueOrTheResetMessage) {
    LogCapture log;
    FakeProcessRunner works;
    FakeProcessRunner fails({FakeProcessRunner::exits(2)});

    EXPECT_EQ(reset_tcc_permissions(works, "com.tovra.app"), true);
    EXPECT_EQ(reset_tcc_permissions(fails, "com.tovra.app").error(),
              "tccutil reset Accessibility com.tovra.app failed with status exit status: 2");
    EXPECT_EQ(works.requests().at(0).args, (std::vector<std::string>{"reset", "Accessibility", "com.tovra.app"}));
    // The line is logged before the tool runs, and the first message belongs to the successful
    // call.
    EXPECT_EQ(log.messages().front(),
              "[Permissions] Purging old signatures from TCC database using tccutil for com.tovra.app");
}

// Here the privacy database tool does not exist: the reset takes its
// start-failure path and nothing is run.
TEST(ResetTccPermissions, HasNoToolOnThisPlatform) {
    EXPECT_EQ(reset_tcc_permissions().error(),
              "Failed to launch tccutil reset: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tovra::services
