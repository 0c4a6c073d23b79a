#pragma once
// The machine's CPU time from /proc/stat, and one reading kept from a moment
// worth measuring from: a recording's start. Work that follows the recording
// (its decode) can then tell how busy the cores were since, without waiting
// for a fresh window of its own.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovra::support {

// The aggregate "cpu" line of /proc/stat, in clock ticks: idle counts the
// idle and iowait columns, total every column.
struct CpuTicks {
    std::uint64_t idle = 0;
    std::uint64_t total = 0;
};

std::optional<CpuTicks> parse_cpu_ticks(std::string_view proc_stat);

// The current reading; nothing where /proc/stat cannot be read.
std::optional<CpuTicks> read_cpu_ticks();

struct CpuTicksMark {
    CpuTicks ticks;
    std::chrono::steady_clock::time_point at;
};

// Keeps the current reading as the mark, replacing the one before.
void mark_cpu_ticks();
// Hands the mark over once: a second decode after the first would count the
// first one's own work as the machine being busy.
std::optional<CpuTicksMark> take_cpu_ticks_mark();

}  // namespace tovra::support
