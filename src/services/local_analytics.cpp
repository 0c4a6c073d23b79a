/*
 * Keeps a local log of analytics events, one JSON object per line with its timestamp. Most public
 * functions come in two forms: one resolves the application data folder and passes it on, the
 * other takes the folder and does the work. Appending and clearing share one process-wide lock,
 * while the path getters take none. Every path goes through analytics_dir_path, which creates the
 * diagnostics folder, so even asking for a path can touch the disk.
 */
#include "services/local_analytics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <format>

#include <nlohmann/json.hpp>

#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/json/writer.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::services {
namespace {

std::expected<std::filesystem::path, std::string> data_dir_or_error() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::format("Failed to resolve app data directory: {}", dir.error()));
    return *dir;
}

std::expected<std::filesystem::path, std::string> log_file_path(const std::filesystem::path& data_dir) {
    return analytics_dir_path(data_dir).transform([](std::filesystem::path dir) { return dir / analytics_file_name; });
}

// Expects the caller to hold the log lock. The file is opened anew for each event, so a log that
// was cleared in between is simply created again.
std::expected<void, std::string> append_line(const std::filesystem::path& data_dir, const nlohmann::json& event,
                                             const Clock& clock) {
    auto path = log_file_path(data_dir);
    if (!path) return std::unexpected(path.error());
    // O_APPEND puts each write at the current end of the file, even if another process has
    // lengthened it since the opening. The mode 0600 applies only when this call creates the file.
    UniqueFd file(::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!file) return std::unexpected(std::format("Failed to open local analytics log: {}", last_os_error_text()));
    // One write of the whole line: appends of other processes do not land
    // inside it.
    if (auto written = write_whole_fd(file.get(), analytics_line(event, clock.epoch_ms())); !written)
        return std::unexpected(
            std::format("Failed to append local analytics event: {}", os_error_text(written.error())));
    return {};
}

std::expected<void, std::string> remove_log(const std::filesystem::path& data_dir) {
    auto path = log_file_path(data_dir);
    if (!path) return std::unexpected(path.error());
    struct stat status {};
    // No log to remove counts as success, so clearing twice in a row is not an error.
    if (::stat(path->c_str(), &status) != 0) return {};
    if (::unlink(path->c_str()) != 0)
        return std::unexpected(std::format("Failed to clear local analytics log: {}", last_os_error_text()));
    return {};
}

}  // namespace

// The guarded value is empty because what the lock protects is the file, not data in memory. The
// static is built on first use, which the language makes thread-safe.
Guarded<std::monostate>& local_analytics_log_lock() {
    static Guarded<std::monostate> lock;
    return lock;
}

// Builds one complete line including its newline, which counts towards the size limit. An event
// that is too long is replaced by an object holding the start of its JSON text, so the line still
// parses as JSON.
std::string analytics_line(const nlohmann::json& event, u128 timestamp_ms) {
    const auto line_of = [&](const nlohmann::json& value) {
        json::Writer writer;
        writer.begin_object();
        writer.key("event");
        writer.value(value);
        writer.key("timestamp_ms");
        writer.unsigned_128(timestamp_ms);
        writer.end_object();
        return writer.take() + "\n";
    };
    std::string line = line_of(event);
    if (line.size() <= max_analytics_line_bytes) return line;

    // The excerpt is cut from the event's own JSON text, without the surrounding object. As a
    // string inside the new object it is escaped again, so each quote in it grows to two bytes.
    json::Writer event_writer;
    event_writer.value(event);
    const std::string text = event_writer.take();
    // Escaping lengthens the excerpt by a factor that depends on its
    // characters: each try shrinks it by the factor the last one showed.
    std::size_t budget = max_analytics_line_bytes;
    for (;;) {
        const std::string_view excerpt = utf8_prefix(text, budget);
        // droppedBytes counts bytes of the unescaped event text: a text of 5000 bytes with an
        // excerpt of 800 reports 4200.
        line = line_of(
            {{"truncated", true}, {"droppedBytes", text.size() - excerpt.size()}, {"excerpt", std::string(excerpt)}});
        // An empty excerpt ends the loop whatever the line's size, and also keeps the subtraction
        // below from wrapping around.
        if (line.size() <= max_analytics_line_bytes || excerpt.empty()) return line;
        // If the limit were 1000 and an excerpt of 1000 bytes gave a line of 1250, the next budget
        // would be 1000 * 1000 / 1250 = 800. Taking at most one byte less than the last excerpt
        // makes every round shorter, even when the ratio rounds to no change.
        budget = std::min(excerpt.size() - 1, excerpt.size() * max_analytics_line_bytes / line.size());
    }
}

std::expected<std::filesystem::path, std::string> analytics_dir_path() {
    return data_dir_or_error().and_then(
        [](const std::filesystem::path& data_dir) { return analytics_dir_path(data_dir); });
}

std::expected<std::filesystem::path, std::string> analytics_dir_path(const std::filesystem::path& data_dir) {
    std::filesystem::path dir = data_dir / analytics_dir_name;
    if (auto created = create_dir_all(dir); !created)
        return std::unexpected(
            std::format("Failed to create diagnostics directory: {}", os_error_text(created.error())));
    return dir;
}

// Holds no lock when it hands over to the overload below, which takes the lock itself.
std::expected<void, std::string> log_local_analytics_event(const nlohmann::json& event) {
    auto data_dir = data_dir_or_error();
    if (!data_dir) {
        // The folder is resolved under the lock; a poisoned lock is
        // reported before anything else.
        auto guard = local_analytics_log_lock().lock();
        if (!guard) return std::unexpected(std::string("Local analytics log lock is poisoned"));
        return std::unexpected(data_dir.error());
    }
    return log_local_analytics_event(event, *data_dir, SystemClock::instance());
}

std::expected<void, std::string> log_local_analytics_event(const nlohmann::json& event,
                                                           const std::filesystem::path& data_dir,
                                                           const Clock& clock) {
    // The guard lives until the function returns and so covers both the opening and the write in
    // append_line.
    auto guard = local_analytics_log_lock().lock();
    if (!guard) return std::unexpected(std::string("Local analytics log lock is poisoned"));
    return append_line(data_dir, event, clock);
}

std::expected<void, std::string> clear_local_analytics_log() {
    return data_dir_or_error().and_then(
        [](const std::filesystem::path& data_dir) { return clear_local_analytics_log(data_dir); });
}

std::expected<void, std::string> clear_local_analytics_log(const std::filesystem::path& data_dir) {
    // Under the appenders' lock, so that a clear never lands between an
    // append's opening and its write. A poisoned lock does not stop it:
    // removing the file is what repairs a broken append.
    auto guard = local_analytics_log_lock().lock_ignoring_poison();
    return remove_log(data_dir);
}

std::expected<std::string, std::string> get_local_analytics_log_path() {
    return data_dir_or_error().and_then(
        [](const std::filesystem::path& data_dir) { return get_local_analytics_log_path(data_dir); });
}

// The log file itself need not exist yet; only its folder is created. The result is text for
// display: a path that is not valid UTF-8 may not survive the conversion unchanged.
std::expected<std::string, std::string> get_local_analytics_log_path(const std::filesystem::path& data_dir) {
    return log_file_path(data_dir).transform(
        [](const std::filesystem::path& path) { return utf8_lossy(path.native()); });
}

std::expected<std::string, std::string> get_local_analytics_directory_path() {
    return data_dir_or_error().and_then(
        [](const std::filesystem::path& data_dir) { return get_local_analytics_directory_path(data_dir); });
}

std::expected<std::string, std::string> get_local_analytics_directory_path(const std::filesystem::path& data_dir) {
    return analytics_dir_path(data_dir).transform(
        [](const std::filesystem::path& dir) { return utf8_lossy(dir.native()); });
}

}  // namespace tovra::services
