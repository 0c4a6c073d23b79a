/*
 * Parses the first line of /proc/stat into idle and total ticks, and holds at most one timed
 * reading in a mutex-guarded slot that taking empties.
 */
#include "support/cpu_ticks.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>

namespace tovra::support {
namespace {

std::mutex mark_lock;
std::optional<CpuTicksMark> mark;

}  // namespace

std::optional<CpuTicks> parse_cpu_ticks(std::string_view proc_stat) {
    // The trailing space keeps out per-core lines such as "cpu0".
    const std::string_view label = "cpu ";
    if (!proc_stat.starts_with(label)) return std::nullopt;
    std::string_view rest = proc_stat.substr(label.size());
    rest = rest.substr(0, rest.find('\n'));
    CpuTicks ticks;
    // user nice system idle iowait irq softirq steal [guest guest_nice]:
    // guest time is already counted in user and nice.
    for (int column = 0; column < 8; ++column) {
        const auto start = rest.find_first_not_of(' ');
        // Columns after the fourth may be missing: "cpu  10 0 5 80 5" gives total 100 and idle 85,
        // while three columns give nothing.
        if (start == std::string_view::npos) return column >= 4 ? std::optional(ticks) : std::nullopt;
        rest.remove_prefix(start);
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        if (error != std::errc()) return std::nullopt;
        rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
        ticks.total += value;
        if (column == 3 || column == 4) ticks.idle += value;
    }
    return ticks;
}

std::optional<CpuTicks> read_cpu_ticks() {
    std::ifstream in("/proc/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return parse_cpu_ticks(line);
}

void mark_cpu_ticks() {
    // Read before locking, so file access does not hold up a taker. A failed reading clears the
    // old mark, so a stale one is not measured from.
    const auto ticks = read_cpu_ticks();
    const auto at = std::chrono::steady_clock::now();
    std::lock_guard held(mark_lock);
    if (ticks) mark = CpuTicksMark{*ticks, at};
    else mark.reset();
}

std::optional<CpuTicksMark> take_cpu_ticks_mark() {
    std::lock_guard held(mark_lock);
    return std::exchange(mark, std::nullopt);
}

}  // namespace tovra::support
