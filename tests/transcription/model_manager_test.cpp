/*
 * Tests the manager that keeps one speech engine in memory, along with its model path and the time
 * of its last use, each in its own lockable slot. A fake clock moves idle time forward without
 * waiting, and captured log output counts the real model loads. The tests go from path comparison
 * and reuse through failed loads and idle unloading to slots poisoned by an exception and the
 * background unload task.
 */
#include "transcription/model_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "speech_engines/whisper_test_models.h"
#include "transcription/test_folder.h"

namespace tovra::transcription {
namespace {

using namespace std::chrono_literals;
using speech_engines::WhisperEngine;
using tovra::testing::whisper_test_model;
using tovra::testing::WhisperLogCapture;

TEST(ModelPath, ComparesComponentsNotSpelling) {
    // The comparison works on the text alone; these files need not exist. Doubled and trailing
    // separators and an inner \".\" are ignored, but a leading \".\" counts, and \"..\" is not
    // resolved. Letter case matters.
    const struct {
        std::string_view a, b;
        bool same;
    } cases[] = {
        {"/m/ggml.bin", "/m/ggml.bin", true},
        {"/m//ggml.bin", "/m/ggml.bin", true},
        {"/m/ggml.bin/", "/m/ggml.bin", true},
        {"/m/./ggml.bin", "/m/ggml.bin", true},
        {"//m/ggml.bin", "/m/ggml.bin", true},
        {"./m/ggml.bin", "./m//ggml.bin", true},
        {"/m/GGML.bin", "/m/ggml.bin", false},
        {"/m/../m/ggml.bin", "/m/ggml.bin", false},
        {"./m/ggml.bin", "m/ggml.bin", false},
        {"m/ggml.bin", "/m/ggml.bin", false},
    };
    for (const auto& c : cases) EXPECT_EQ(same_model_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

class ModelManagerTest : public ::testing::Test {
protected:
    // A poisoned slot counts as not loaded. The lock is taken here, so a test must not call this
    // while it holds the engine slot itself.
    static bool loaded(const ModelManager& manager) {
        auto slot = manager.engine_slot()->lock();
        return slot && (*slot)->has_value();
    }
    static std::optional<std::string> stored_path(const ModelManager& manager) {
        // Dereferences the lock result unchecked, so the path slot must not be poisoned when this
        // is called.
        return **manager.model_path_slot()->lock();
    }
    // Leaves the slot poisoned, as a fault inside a locked region does.
    template <class T>
    static void poison(Guarded<T>& slot) {
        // The guard is destroyed while the exception unwinds, and that is what marks the slot as
        // poisoned.
        try {
            auto held = slot.lock();
            throw std::runtime_error("fault while held");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(slot.is_poisoned());
    }

    // Starts 50 years after the epoch, which leaves room to set the clock back.
    FakeClock clock{std::chrono::system_clock::time_point{} + std::chrono::hours(24 * 365 * 50)};
    const std::string model = whisper_test_model("multilingual");
};

TEST_F(ModelManagerTest, LoadsOnceForTheSamePathHoweverItIsSpelled) {
    WhisperLogCapture log;
    ModelManager manager(clock);
    ASSERT_TRUE(manager.get_or_load_whisper(model));
    clock.advance(10s);
    ASSERT_TRUE(manager.get_or_load_whisper(model));
    // Same file, but with a doubled separator and a trailing one.
    const std::string respelled = std::filesystem::path(model).parent_path().string() + "//" +
                                  std::filesystem::path(model).filename().string() + "/";
    auto handle = manager.get_or_load_whisper(respelled);
    ASSERT_TRUE(handle);
    EXPECT_EQ(*handle, manager.engine_slot());
    EXPECT_EQ(log.model_loads(), 1u);
    // The first spelling stays stored, since the later calls loaded nothing. The activity time has
    // still moved on by the 10 seconds, because reuse counts as use.
    EXPECT_EQ(stored_path(manager), model);
    EXPECT_EQ(**manager.last_activity_slot()->lock(), clock.system_now());

    // The same file under another name (case differs) is another model.
    tovra::testing::TestFolder folder;
    const auto other = folder / "GGML-TEST.bin";
    std::filesystem::copy_file(model, other);
    ASSERT_TRUE(manager.get_or_load_whisper(other.string()));
    EXPECT_EQ(log.model_loads(), 2u);
    EXPECT_EQ(stored_path(manager), other.string());
    // This guard lives until the test ends, so nothing after it may lock the slot again.
    auto slot = manager.engine_slot()->lock();
    EXPECT_EQ(std::get<WhisperEngine>(***slot).loaded_model_path(), other.string());
}

TEST_F(ModelManagerTest, AFailedLoadLeavesTheSlotEmptyAndTheNextLoadWorks) {
    ModelManager manager(clock);
    ASSERT_TRUE(manager.get_or_load_whisper(model));
    // The engine that worked before is gone even though its replacement could not be loaded. The
    // old path remains, so a matching path alone does not prove that an engine is present; the
    // next load has to look at the slot too.
    auto failed = manager.get_or_load_whisper("/nonexistent/ggml.bin");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to load Whisper model: Failed to create a new whisper context.");
    EXPECT_FALSE(loaded(manager));
    EXPECT_EQ(stored_path(manager), model);  // the previous path stays

    ASSERT_TRUE(manager.get_or_load_whisper(model));
    EXPECT_TRUE(loaded(manager));
}

TEST_F(ModelManagerTest, UnloadsOnlyAfterMoreThanTheIdleTimeout) {
    ModelManager manager(clock);
    ASSERT_TRUE(manager.get_or_load_whisper(model));

    // Exactly 300 seconds is not yet idle; one more nanosecond is.
    clock.advance(300s);
    manager.unload_if_idle();
    EXPECT_TRUE(loaded(manager));

    clock.advance(1ns);
    manager.unload_if_idle();
    EXPECT_FALSE(loaded(manager));
    // Unloading clears the path as well, unlike a failed load.
    EXPECT_EQ(stored_path(manager), std::nullopt);
    manager.unload_if_idle();  // again on an empty slot: harmless
    EXPECT_FALSE(loaded(manager));

    // A clock set back makes the last use lie in the future: not idle until
    // the clock has passed it by more than the timeout.
    ASSERT_TRUE(manager.get_or_load_whisper(model));
    // With the last use at T, the clock now reads T - 1h. Advancing by 1h + 300s reaches T + 300s,
    // exactly the limit, so the engine stays; one second more unloads it.
    clock.set_system_time(clock.system_now() - 1h);
    manager.unload_if_idle();
    EXPECT_TRUE(loaded(manager));
    clock.advance(1h + 300s);
    manager.unload_if_idle();
    EXPECT_TRUE(loaded(manager));
    clock.advance(1s);
    manager.unload_if_idle();
    EXPECT_FALSE(loaded(manager));
}

TEST_F(ModelManagerTest, TheIdleUnloadWaitsForAHeldEngine) {
    ModelManager manager(clock);
    // Held in an optional so that the test can choose when to release the engine.
    auto lease = std::make_optional(manager.lease<WhisperEngine>(model));
    ASSERT_TRUE(*lease);
    clock.advance(301s);

    std::atomic<bool> done{false};
    std::jthread idle_check([&] {
        manager.unload_if_idle();
        done = true;
    });
    // Gives the thread time to reach the lock. If it had not waited for the lease, done would be
    // true by now.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done);
    EXPECT_TRUE((**lease).engine().loaded_model_path());  // still usable while held
    // Must come before the join: the thread is waiting for this lease, so joining first would
    // never return.
    lease.reset();
    idle_check.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(loaded(manager));
}

TEST_F(ModelManagerTest, APoisonedEngineSlotIsClearedByTheNextLoad) {
    WhisperLogCapture log;
    ModelManager manager(clock);
    ASSERT_TRUE(manager.get_or_load_whisper(model));
    // Both slots are poisoned, because a load has to recover the path slot as well as the engine.
    poison(*manager.engine_slot());
    poison(*manager.model_path_slot());

    // The idle check only reports it.
    clock.advance(301s);
    manager.unload_if_idle();
    EXPECT_TRUE(manager.engine_slot()->is_poisoned());

    auto reloaded = manager.get_or_load_whisper(model);
    ASSERT_TRUE(reloaded) << reloaded.error();
    EXPECT_FALSE(manager.engine_slot()->is_poisoned());
    EXPECT_FALSE(manager.model_path_slot()->is_poisoned());
    EXPECT_TRUE(loaded(manager));
    EXPECT_EQ(stored_path(manager), model);
    EXPECT_EQ(log.model_loads(), 2u);  // loaded afresh, not reused
}

// The engine is loaded before the activity time is written, so the request can fail at that last
// step with a usable engine already in place.
TEST_F(ModelManagerTest, APoisonedLastActivityFailsTheRequestButKeepsTheEngine) {
    ModelManager manager(clock);
    poison(*manager.last_activity_slot());
    auto result = manager.get_or_load_whisper(model);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Last activity mutex poisoned: poisoned lock: another task failed inside");
    EXPECT_TRUE(loaded(manager));
}

TEST_F(ModelManagerTest, TheIdleTaskChecksAtOnceAndStopsWhenAsked) {
    ModelManager manager(clock);
    ASSERT_TRUE(manager.get_or_load_whisper(model));
    clock.advance(301s);
    {
        // With an interval of one hour, only a check made at the start can unload the engine
        // within the five seconds polled below. The copy shares its slots with the original, which
        // is why the effect is visible through manager.
        std::jthread task([copy = manager](std::stop_token stop) { idle_model_unload_task(copy, stop, 1h); });
        for (int i = 0; i < 500 && loaded(manager); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_FALSE(loaded(manager));
    }  // stopping must not wait for the hour

    ASSERT_TRUE(manager.get_or_load_whisper(model));
    // Now the interval is short, so repeated checks are what is tested: the first ones must leave
    // the engine alone until the clock is advanced. The jthread is destroyed before the manager,
    // and its destructor requests the stop and joins.
    std::jthread task([copy = manager](std::stop_token stop) { idle_model_unload_task(copy, stop, 5ms); });
    std::this_thread::sleep_for(30ms);
    EXPECT_TRUE(loaded(manager));  // recently used
    clock.advance(301s);
    for (int i = 0; i < 500 && loaded(manager); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(loaded(manager));
}

}  // namespace
}  // namespace tovra::transcription
