#pragma once
// How many threads one Whisper decode runs on. ggml's CPU back end here waits
// at every step's barrier by spinning, so a thread that the scheduler parks
// behind other busy work holds up all the others, which spin on their cores
// meanwhile: with more threads than idle cores a decode slows down many
// times over. So a decode takes the cores that are idle when it starts, at
// least one, and never more than the count that is fastest on a quiet machine.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovra::speech_engines {

// The most threads a decode takes: the fastest count measured on a quiet
// eight-core machine; more were never measured.
inline constexpr int max_decode_threads = 8;

// The aggregate "cpu" line of /proc/stat, in clock ticks: idle counts the
// idle and iowait columns, total every column.
struct CpuTicks {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};

std::optional<CpuTicks> parse_cpu_ticks(std::string_view proc_stat);

// Cores that were idle between two readings, between 0 and `cores`.
double idle_cores_between(CpuTicks before, CpuTicks after, unsigned cores);

// The idle cores rounded to the nearest whole one, at least 1 and at most
// min(cores, max_decode_threads).
int choose_decode_threads(double idle_cores, unsigned cores);

// Reads /proc/stat `window` apart and chooses; without it, whisper.cpp's own
// default of min(4, cores). Blocks the caller for `window`.
int decode_threads_now(std::chrono::milliseconds window = std::chrono::milliseconds(50));

}  // namespace tovra::speech_engines
