#pragma once
// The local diagnostics log: one JSON line per event in
// diagnostics/local-analytics.jsonl under the application data folder.
// It never leaves the machine; it is appended to, or removed whole.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "support/clock.h"
#include "support/guarded.h"

namespace tovra::services {

inline constexpr std::string_view analytics_dir_name = "diagnostics";
inline constexpr std::string_view analytics_file_name = "local-analytics.jsonl";

// Serialises appends and clears within the process. Poisoned when an
// append failed with an exception while holding it; appends are refused
// from then on, clearing still works.
Guarded<std::monostate>& local_analytics_log_lock();

// A line of the log, newline included, is at most this long: pages write
// what they like.
inline constexpr std::size_t max_analytics_line_bytes = 16 * 1024;

// {"event":<event, object keys sorted>,"timestamp_ms":<ms>} and a newline.
// An event too long for a line is replaced by
// {"droppedBytes":<n>,"excerpt":<the start of its JSON text>,"truncated":true},
// so every line stays one JSON object.
std::string analytics_line(const nlohmann::json& event, u128 timestamp_ms);

// The folder (made with its parents on every call) and the file inside it.
// The overloads taking a folder work under that data folder instead of the
// application's.
std::expected<std::filesystem::path, std::string> analytics_dir_path();
std::expected<std::filesystem::path, std::string> analytics_dir_path(const std::filesystem::path& data_dir);

// The commands.
std::expected<void, std::string> log_local_analytics_event(const nlohmann::json& event);
std::expected<void, std::string> log_local_analytics_event(const nlohmann::json& event,
                                                           const std::filesystem::path& data_dir,
                                                           const Clock& clock);
std::expected<void, std::string> clear_local_analytics_log();
std::expected<void, std::string> clear_local_analytics_log(const std::filesystem::path& data_dir);
std::expected<std::string, std::string> get_local_analytics_log_path();
std::expected<std::string, std::string> get_local_analytics_log_path(const std::filesystem::path& data_dir);
std::expected<std::string, std::string> get_local_analytics_directory_path();
std::expected<std::string, std::string> get_local_analytics_directory_path(const std::filesystem::path& data_dir);

}  // namespace tovra::services
