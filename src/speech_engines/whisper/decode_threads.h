#pragma once
// How many threads one Whisper decode runs on. ggml's CPU back end here waits
// at every step's barrier by spinning, so a thread that the scheduler parks
// behind other busy work holds up all the others, which spin on their cores
// meanwhile: with more threads than idle cores a decode slows down many
// times over. So a decode takes the cores that are idle when it starts, at
// least one, and never more than the count that is fastest on a quiet machine.

#include <chrono>
#include <optional>

#include "support/cpu_ticks.h"

namespace tovra::speech_engines {

// The most threads a decode takes: the fastest count measured on a quiet
// eight-core machine; more were never measured.
inline constexpr int max_decode_threads = 8;

using support::CpuTicks;
using support::parse_cpu_ticks;

// Cores that were idle between two readings, between 0 and `cores`.
double idle_cores_between(CpuTicks before, CpuTicks after, unsigned cores);

// The idle cores rounded to the nearest whole one, at least 1 and at most
// min(cores, max_decode_threads).
int choose_decode_threads(double idle_cores, unsigned cores);

// The reading to measure from: the mark (a recording's start) when it is at
// least `window` and at most `max_age` old, so that the decode need not wait;
// otherwise none, and the caller takes a reading and waits `window`.
std::optional<CpuTicks> usable_mark(std::optional<support::CpuTicksMark> mark,
                                    std::chrono::steady_clock::time_point now, std::chrono::milliseconds window,
                                    std::chrono::seconds max_age);

// Chooses from the cores idle since the mark, or else over `window` from now
// (blocking the caller for it); without /proc/stat, whisper.cpp's own default
// of min(4, cores).
int decode_threads_now(std::chrono::milliseconds window = std::chrono::milliseconds(50));

}  // namespace tovra::speech_engines
