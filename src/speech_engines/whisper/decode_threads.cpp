/*
 * Picks the thread count for a decode from how idle the cores were over a recent span. Two tick
 * readings give an idle share, which is scaled to cores, then rounded and limited. The first
 * reading is an earlier mark if its age fits; otherwise the calling thread sleeps between two
 * fresh readings.
 */
#include "speech_engines/whisper/decode_threads.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace tovra::speech_engines {
namespace {

// The standard library may report 0 when the count is unknown.
unsigned core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

}  // namespace

double idle_cores_between(CpuTicks before, CpuTicks after, unsigned cores) {
    // Equal totals would divide by zero, and counters that ran backwards give no meaningful share.
    if (after.total <= before.total || after.idle < before.idle) return 0.0;
    const double share = static_cast<double>(after.idle - before.idle) / static_cast<double>(after.total - before.total);
    // For example, 300 idle ticks out of 400 on 8 cores give 0.75 * 8 = 6.
    return std::clamp(share, 0.0, 1.0) * cores;
}

int choose_decode_threads(double idle_cores, unsigned cores) {
    const int cap = std::clamp(static_cast<int>(cores), 1, max_decode_threads);
    // Rounding NaN or infinity to a long has no defined result, so this comes first.
    if (!std::isfinite(idle_cores)) return cap;
    return static_cast<int>(std::clamp(std::lround(idle_cores), 1L, static_cast<long>(cap)));
}

std::optional<CpuTicks> usable_mark(std::optional<support::CpuTicksMark> mark,
                                    std::chrono::steady_clock::time_point now, std::chrono::milliseconds window,
                                    std::chrono::seconds max_age) {
    if (!mark || now < mark->at + window || now > mark->at + max_age) return std::nullopt;
    return mark->ticks;
}

int decode_threads_now(std::chrono::milliseconds window) {
    // A recording longer than this says little about the cores now.
    constexpr std::chrono::seconds max_age(60);
    const unsigned cores = core_count();
    auto before = usable_mark(support::take_cpu_ticks_mark(), std::chrono::steady_clock::now(), window, max_age);
    if (!before) {
        before = support::read_cpu_ticks();
        std::this_thread::sleep_for(window);
    }
    const auto after = support::read_cpu_ticks();
    if (!before || !after) return static_cast<int>(std::min(4u, cores));
    return choose_decode_threads(idle_cores_between(*before, *after, cores), cores);
}

}  // namespace tovra::speech_engines
