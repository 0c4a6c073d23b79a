/*
 * Checks that the process start time is a plausible millisecond count, no later than now, and that
 * asking again after a 5 ms sleep gives the same value.
 */
#include <gtest/gtest.h>

#include <thread>

#include "services/process_start.h"
#include "support/clock.h"

namespace tovra::services {
namespace {

TEST(ProcessStart, IsReadOnceAndNeverChanges) {
    const u128 first = process_started_at_ms();
    EXPECT_GT(first, u128{1'600'000'000'000});
    EXPECT_LE(first, now_ms());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(process_started_at_ms(), first);
}

}  // namespace
}  // namespace tovra::services
