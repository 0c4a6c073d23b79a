/*
 * Checks how the number of decoding threads is derived from how busy the processor is. Text in the
 * format of /proc/stat is parsed into idle and total ticks, two such readings give a number of
 * idle cores, and that number is rounded and limited to a thread count. The earlier reading may
 * come from a mark set when a recording starts, if its age is suitable. Most of the tests feed
 * fixed numbers to these steps; the last two use the real mark and the running machine.
 */
#include "speech_engines/whisper/decode_threads.h"

#include <gtest/gtest.h>

#include <limits>

namespace tovra::speech_engines {
namespace {

TEST(DecodeThreads, TakesTheIdleCoresAtLeastOneAndNoMoreThanTheCap) {
    // Rounds to the nearest whole core, halves up: 7.4 gives 7 and 2.5 gives 3. The result is then
    // held between 1 and the smaller of the core count and the cap, so 0.3 still gives 1 and 9
    // idle of 8 gives 8. NaN counts as all cores idle, and an unknown core count of 0 gives one
    // thread.
    const struct {
        double idle;
        unsigned cores;
        int threads;
    } cases[] = {
        {8.0, 8, 8},   {7.6, 8, 8},  {7.4, 8, 7},  {4.0, 8, 4},  {0.0, 8, 1},   {0.3, 8, 1},
        {2.5, 8, 3},   {3.0, 4, 3},  {4.0, 4, 4},  {1.0, 1, 1},  {0.0, 1, 1},   {16.0, 16, max_decode_threads},
        {9.0, 8, 8},   {-1.0, 8, 1}, {std::numeric_limits<double>::quiet_NaN(), 8, 8}, {3.0, 0, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_decode_threads(c.idle, c.cores), c.threads) << c.idle << " idle of " << c.cores;
}

TEST(DecodeThreads, ReadsTheAggregateCpuLineOfProcStat) {
    // Idle includes iowait: 800 + 20 = 820. The total adds the first eight fields, 981, and leaves
    // out the guest fields because Linux already counts guest time in user time. Four fields are
    // enough, but fewer, or one that is not a number, give no reading.
    const struct {
        const char* text;
        std::optional<CpuTicks> ticks;
    } cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"cpu  100 5 50 800 20 1 2 3 40 0\ncpu0 1 2 3 4 5 6 7 8 9 10\n", CpuTicks{820, 981}},
        {"cpu  10 0 10 80\n", CpuTicks{80, 100}},
        {"cpu0 1 2 3 4 5 6 7 8\n", std::nullopt},
        {"cpu  1 2 x 4 5\n", std::nullopt},
        {"cpu  1 2\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto ticks = parse_cpu_ticks(c.text);
        ASSERT_EQ(ticks.has_value(), c.ticks.has_value()) << c.text;
        if (ticks) {
            EXPECT_EQ(ticks->idle, c.ticks->idle) << c.text;
            EXPECT_EQ(ticks->total, c.ticks->total) << c.text;
        }
    }
}

TEST(DecodeThreads, CountsIdleCoresBetweenTwoReadings) {
    // The idle share of the elapsed ticks times the cores: 400 of 800 on 8 cores is 4. With no
    // elapsed ticks, or an idle counter that went back, the answer is 0 instead of a division by
    // zero or a negative count.
    const struct {
        CpuTicks before, after;
        unsigned cores;
        double idle;
    } cases[] = {
        {{1000, 2000}, {1400, 2800}, 8, 4.0},  // half the ticks idle
        {{1000, 2000}, {1800, 2800}, 8, 8.0},
        {{1000, 2000}, {1000, 2800}, 8, 0.0},
        {{1000, 2000}, {1000, 2000}, 8, 0.0},  // no tick passed
        {{1000, 2000}, {900, 2800}, 8, 0.0},   // counters went back
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(idle_cores_between(c.before, c.after, c.cores), c.idle);
}

TEST(DecodeThreads, MeasuresFromARecordingsStartOnlyWhenItIsNeitherTooNewNorTooOld) {
    using namespace std::chrono_literals;
    // A made-up time point, so the ages below are exact and the test never waits.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    const support::CpuTicksMark mark{{100, 200}, start};
    // Both limits are inclusive: 50 ms and 60 s still pass, 49 ms and 61 s do not.
    const struct {
        std::optional<support::CpuTicksMark> mark;
        std::chrono::milliseconds since;
        bool used;
    } cases[] = {
        {mark, 50ms, true},   {mark, 3s, true},      {mark, 60s, true},
        {mark, 49ms, false},  {mark, 61s, false},    {std::nullopt, 3s, false},
    };
    for (const auto& c : cases) {
        const auto ticks = usable_mark(c.mark, start + c.since, 50ms, 60s);
        EXPECT_EQ(ticks.has_value(), c.used) << c.since.count() << " ms after the mark";
        if (ticks) {
            EXPECT_EQ(ticks->total, 200u);
        }
    }
}

TEST(DecodeThreads, ARecordingsMarkServesOneDecode) {
    support::mark_cpu_ticks();
    // Taking the mark also clears it, so a later decode cannot measure from an earlier recording's
    // start.
    ASSERT_TRUE(support::take_cpu_ticks_mark().has_value());
    EXPECT_FALSE(support::take_cpu_ticks_mark().has_value());
}

TEST(DecodeThreads, ChoosesACountFromThisMachine) {
    // The count depends on the load at this moment, so just its range can be checked.
    const int threads = decode_threads_now(std::chrono::milliseconds(20));
    EXPECT_GE(threads, 1);
    EXPECT_LE(threads, max_decode_threads);
}

}  // namespace
}  // namespace tovra::speech_engines
