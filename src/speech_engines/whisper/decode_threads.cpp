#include "speech_engines/whisper/decode_threads.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

namespace tovra::speech_engines {
namespace {

unsigned core_count() { return std::max(1u, std::thread::hardware_concurrency()); }

std::optional<CpuTicks> read_cpu_ticks() {
    std::ifstream in("/proc/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    return parse_cpu_ticks(line);
}

}  // namespace

std::optional<CpuTicks> parse_cpu_ticks(std::string_view proc_stat) {
    const std::string_view label = "cpu ";
    if (!proc_stat.starts_with(label)) return std::nullopt;
    std::string_view rest = proc_stat.substr(label.size());
    rest = rest.substr(0, rest.find('\n'));
    CpuTicks ticks;
    // user nice system idle iowait irq softirq steal [guest guest_nice]:
    // guest time is already counted in user and nice.
    for (int column = 0; column < 8; ++column) {
        const auto start = rest.find_first_not_of(' ');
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

double idle_cores_between(CpuTicks before, CpuTicks after, unsigned cores) {
    if (after.total <= before.total || after.idle < before.idle) return 0.0;
    const double share = static_cast<double>(after.idle - before.idle) / static_cast<double>(after.total - before.total);
    return std::clamp(share, 0.0, 1.0) * cores;
}

int choose_decode_threads(double idle_cores, unsigned cores) {
    const int cap = std::clamp(static_cast<int>(cores), 1, max_decode_threads);
    if (!std::isfinite(idle_cores)) return cap;
    return static_cast<int>(std::clamp(std::lround(idle_cores), 1L, static_cast<long>(cap)));
}

int decode_threads_now(std::chrono::milliseconds window) {
    const unsigned cores = core_count();
    const auto before = read_cpu_ticks();
    std::this_thread::sleep_for(window);
    const auto after = read_cpu_ticks();
    if (!before || !after) return static_cast<int>(std::min(4u, cores));
    return choose_decode_threads(idle_cores_between(*before, *after, cores), cores);
}

}  // namespace tovra::speech_engines
