/*
 * Exercises a lock that owns the value it protects. Taking the lock gives a result holding either
 * a guard or an error, so tests reach the value by dereferencing twice, first the result and then
 * the guard. An exception that unwinds through a live guard poisons the lock, and later attempts
 * report an error until the poison is cleared. `lock_ignoring_poison` hands out its guard
 * directly, which is how a test inspects or repairs the value after a failure.
 */
#include "support/guarded.h"

#include <gtest/gtest.h>

#include <format>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using tovra::Guarded;

// Throws while holding the lock, on another thread, as a failing task would.
template <class T>
void fail_while_holding(Guarded<T>& guarded) {
    // The guard lives inside the try block, so unwinding destroys it before the handler runs. The
    // handler must be on this thread, since an exception leaving a thread function ends the
    // process. Joining at once means the failure is complete when the helper returns.
    std::thread([&] {
        try {
            auto guard = guarded.lock();
            ASSERT_TRUE(guard.has_value());
            throw std::runtime_error("task failed");
        } catch (const std::runtime_error&) {
        }
    }).join();
}

TEST(Guarded, ChangesMadeUnderTheLockAreSeenByTheNextHolderAcrossThreads) {
    Guarded<int> counter(0);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // The temporary result lives until the end of the full expression, so the lock covers
            // the whole increment.
            for (int i = 0; i < 1000; ++i)
                ++**counter.lock();
        });
    // Destroying a jthread joins it, so all 4 * 1000 increments have finished before the total is
    // read.
    threads.clear();
    EXPECT_EQ(**counter.lock(), 4000);
    EXPECT_FALSE(counter.is_poisoned());
}

TEST(Guarded, AnExceptionEscapingTheGuardPoisonsTheLock) {
    Guarded<std::string> recorder("state");
    fail_while_holding(recorder);

    auto locked = recorder.lock();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(std::format("Failed to lock recorder: {}", locked.error()),
              "Failed to lock recorder: poisoned lock: another task failed inside");

    auto tried = recorder.try_lock();
    ASSERT_FALSE(tried.has_value());
    EXPECT_EQ(tried.error().kind, tovra::TryLockError::Kind::poisoned);
    EXPECT_EQ(std::format("{}", tried.error()), "poisoned lock: another task failed inside");

    // The failed lock attempts released the mutex again.
    EXPECT_EQ(*recorder.lock_ignoring_poison(), "state");
}

TEST(Guarded, AnExceptionCaughtInsideTheGuardedRegionDoesNotPoison) {
    Guarded<int> value(1);
    {
        // This guard is declared outside the try block, so the exception is handled before the
        // guard is destroyed.
        auto guard = value.lock();
        try {
            throw std::runtime_error("handled");
        } catch (const std::runtime_error&) {
        }
        **guard = 2;
    }
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(**guard, 2);
}

// A guard used by a destructor while another exception unwinds the stack
// saw no failure of its own, so it must leave the lock clean.
TEST(Guarded, AGuardTakenDuringUnwindingOfAnUnrelatedExceptionDoesNotPoison) {
    Guarded<int> value(0);
    struct TouchesOnDestruction {
        Guarded<int>& value;
        ~TouchesOnDestruction() { ++*value.lock_ignoring_poison(); }
    };
    try {
        // `touch` is destroyed on the way to the handler, which is where the 1 expected below
        // comes from.
        TouchesOnDestruction touch{value};
        throw std::runtime_error("unrelated");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    auto guard = value.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_EQ(**guard, 1);
}

TEST(Guarded, APoisonedLockCanBeRepairedAndCleared) {
    Guarded<std::vector<int>> slot(std::vector<int>{1, 2, 3});
    fail_while_holding(slot);
    {
        auto guard = slot.lock_ignoring_poison();
        EXPECT_TRUE(slot.is_poisoned());
        guard->clear();
        // Cleared while the guard is still held and after the value is repaired, so another thread
        // cannot take the lock normally and find the old contents.
        slot.clear_poison();
    }
    auto guard = slot.lock();
    ASSERT_TRUE(guard.has_value());
    EXPECT_TRUE((*guard)->empty());
}

TEST(Guarded, TryLockReportsAHeldLockWithoutWaiting) {
    Guarded<int> value(7);
    auto held = value.lock();
    ASSERT_TRUE(held.has_value());
    // `held` outlives the join, so the second thread meets a taken lock whatever the timing.
    std::thread([&] {
        auto tried = value.try_lock();
        ASSERT_FALSE(tried.has_value());
        EXPECT_EQ(tried.error().kind, tovra::TryLockError::Kind::would_block);
        EXPECT_EQ(std::format("{}", tried.error()), "try_lock failed because the operation would block");
    }).join();
}

TEST(Guarded, AMovedGuardKeepsTheLockAndReleasesItOnce) {
    Guarded<int> value(0);
    {
        auto first = value.lock();
        ASSERT_TRUE(first.has_value());
        // Both `first` and `moved` are destroyed at the end of this block, but only `moved` still
        // owns the lock by then.
        auto moved = std::move(*first);
        *moved = 5;
    }
    auto tried = value.try_lock();
    ASSERT_TRUE(tried.has_value());
    EXPECT_EQ(**tried, 5);
}

}  // namespace
