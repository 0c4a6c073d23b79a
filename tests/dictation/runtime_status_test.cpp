/*
 * Checks the status record of the dictation runtime and the events that announce its changes. A
 * transition takes the time from the clock it was given, stores status, message and time together,
 * and emits the same values as JSON. The tests move the fake clock by hand, so the expected times
 * are exact.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <format>
#include <string>
#include <vector>

#include "dictation/dictation_runtime.h"
#include "dictation_test_support.h"
#include "support/json/writer.h"

namespace tovra::dictation {
namespace {

using namespace std::chrono_literals;
using test::payloads;

constexpr std::string_view kChanged = "dictation:state-changed";

class RuntimeStatusTest : public ::testing::Test {
protected:
    // The message is passed as finished JSON, so a caller can give either null or a quoted string.
    // Doubled braces are how std::format writes a single one.
    std::string json(const std::string& status, const std::string& message_json, long long ms) {
        return std::format(R"({{"status":"{}","message":{},"updatedAtMs":{}}})", status, message_json, ms);
    }

    // 2024-01-02T03:04:05.678Z.
    FakeClock clock{std::chrono::system_clock::time_point(1704164645678ms)};
    // Reads the clock while being constructed, so clock has to be declared before it.
    DictationRuntime runtime{clock};
    shell::FakeHost host;
    app::Runtime tasks{1, 1};
    app::ManagedState state;
    app::AppHandle app{host, tasks, state};
};

TEST_F(RuntimeStatusTest, StartsIdleWithoutMessageAtCreationTime) {
    auto snapshot = runtime.snapshot();
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(json::to_text(*snapshot), json("Idle", "null", 1704164645678));

    FakeClock before_epoch{std::chrono::system_clock::time_point(-5s)};
    // The time is stored unsigned, so a clock five seconds before 1970 must give 0 and not wrap
    // round to a huge number.
    EXPECT_EQ(DictationRuntime(before_epoch).snapshot()->updatedAtMs, 0u);
}

TEST_F(RuntimeStatusTest, EveryAcceptedTransitionStoresAndEmitsItsOwnValues) {
    clock.advance(1ms);
    auto error = runtime.transition(app, RuntimeStatus::Error, "Microphone unavailable");
    ASSERT_TRUE(error) << error.error();
    EXPECT_EQ(*error, (DictationRuntimeSnapshot{RuntimeStatus::Error, "Microphone unavailable", 1704164645679}));
    clock.advance(1ms);
    ASSERT_TRUE(runtime.transition(app, RuntimeStatus::Idle, std::nullopt));
    clock.advance(1ms);
    // Going from Idle to Idle counts as a transition too: it gets a new time and its own event.
    ASSERT_TRUE(runtime.transition(app, RuntimeStatus::Idle, std::nullopt));
    clock.advance(1ms);
    ASSERT_TRUE(runtime.transition(app, RuntimeStatus::Cooldown, "wait"));
    for (const RuntimeStatus status : {RuntimeStatus::Recording, RuntimeStatus::Transcribing, RuntimeStatus::Pasting})
        EXPECT_TRUE(runtime.transition(app, status, std::nullopt)) << to_text(status);

    const auto emitted = payloads(host, kChanged);
    // Four transitions above plus three in the loop. The clock stands still during the loop, so
    // just the first four are compared in full.
    ASSERT_EQ(emitted.size(), 7u);
    EXPECT_EQ(std::vector(emitted.begin(), emitted.begin() + 4),
              (std::vector<std::string>{
                  json("Error", R"("Microphone unavailable")", 1704164645679),
                  json("Idle", "null", 1704164645680),
                  json("Idle", "null", 1704164645681),
                  json("Cooldown", R"("wait")", 1704164645682),
              }));
    EXPECT_EQ(runtime.snapshot()->status, RuntimeStatus::Pasting);
}

TEST_F(RuntimeStatusTest, APoisonedLockFailsBothOperationsWithoutAnEvent) {
    try {
        // The named guard is destroyed while the exception unwinds, which poisons the lock for
        // both operations below.
        auto held = runtime.record_for_testing().lock();
        throw 1;
    } catch (int) {
    }
    const std::string failure = "Failed to lock dictation runtime: poisoned lock: another task failed inside";
    EXPECT_EQ(runtime.transition(app, RuntimeStatus::Recording, std::nullopt).error(), failure);
    EXPECT_EQ(runtime.snapshot().error(), failure);
    EXPECT_TRUE(host.events().empty());
}

TEST_F(RuntimeStatusTest, TheShorthandFindsTheManagedRuntime) {
    // Fails because no runtime is in the managed state yet; the one in the fixture was not handed
    // over.
    EXPECT_FALSE(set_runtime_status(app, RuntimeStatus::Recording, std::nullopt));
    auto managed = std::make_shared<DictationRuntime>(clock);
    state.manage(managed);
    ASSERT_TRUE(set_runtime_status(app, RuntimeStatus::Recording, "Listening"));
    EXPECT_EQ(*managed->snapshot(), (DictationRuntimeSnapshot{RuntimeStatus::Recording, "Listening", 1704164645678}));
}

}  // namespace
}  // namespace tovra::dictation
