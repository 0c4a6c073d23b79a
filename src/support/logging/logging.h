#pragma once
// The process-wide log facility. Every module logs leveled records under its
// own target; each record that passes the filter becomes one line
// "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message" (UTC), written once to
// standard output and once to "tovra.log" in the log folder. A message
// longer than max_message_bytes is cut there, and the file is kept near its
// size limit while the process runs (pages can log).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <format>
#include <string>
#include <string_view>
#include <utility>

namespace tovra::logging {

enum class Level { error, warn, info, debug, trace };

// The filter is fixed at info, so the test below folds to a constant and a
// record under it costs nothing more: no formatting, no clock read.
inline constexpr Level max_level = Level::info;
constexpr bool level_enabled(Level level) noexcept { return level <= max_level; }

std::string_view level_name(Level level) noexcept;

inline constexpr std::string_view log_file_name = "tovra.log";
inline constexpr std::uintmax_t log_file_size_limit = 40'000;
// What is kept of the file when a line takes it past the limit: its newest
// whole lines within this many bytes.
inline constexpr std::uintmax_t log_file_kept_after_trim = log_file_size_limit / 2;
inline constexpr std::size_t max_message_bytes = 16 * 1024;

// The message cut to max_message_bytes (never inside a UTF-8 sequence),
// followed by " [cut: N more bytes dropped]"; unchanged when it fits.
std::string capped_message(std::string_view message);

// Creates the folder (with its parents), deletes a "tovra.log" larger than the
// size limit unless another process is still writing it, and opens the file
// for appending. When a line takes the open file past the limit, its older
// lines are dropped, again only while no other process writes it. Records logged before this reach standard output only. A
// later call releases the previous file first and switches to the new one.
std::expected<void, std::string> setup_logging(const std::filesystem::path& log_dir);
// The same in the application's log folder (app_log_dir()).
std::expected<void, std::string> setup_logging();

// Callable from any thread; never fails (a failed write loses the line for
// that output only).
void log_record(Level level, std::string_view target, std::string_view message);

// One whole line, line end included.
std::string format_log_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                            std::string_view message);

template <class... Args>
void log_at(Level level, std::string_view target, std::format_string<Args...> format, Args&&... args) {
    if (!level_enabled(level)) return;
    log_record(level, target, std::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void log_error(std::string_view target, std::format_string<Args...> format, Args&&... args) {
    log_at(Level::error, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_warn(std::string_view target, std::format_string<Args...> format, Args&&... args) {
    log_at(Level::warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_info(std::string_view target, std::format_string<Args...> format, Args&&... args) {
    log_at(Level::info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_debug(std::string_view target, std::format_string<Args...> format, Args&&... args) {
    log_at(Level::debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void log_trace(std::string_view target, std::format_string<Args...> format, Args&&... args) {
    log_at(Level::trace, target, format, std::forward<Args>(args)...);
}

// Test hooks. The standard-output side writes to the given descriptor
// instead of 1; returns the descriptor used until now. The caller keeps
// ownership of the descriptor.
int set_stdout_fd_for_testing(int fd);
// Closes the log file, so that records reach standard output only again.
void reset_logging_for_testing();

}  // namespace tovra::logging
