#include "support/logging/logging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/app_paths.h"
#include "support/fd_io.h"
#include "support/os_error.h"
#include "support/private_dirs.h"
#include "support/utf8.h"

namespace tovra::logging {
namespace {

// Each output has its own lock, held while one whole line is written.
struct Output {
    std::mutex mutex;
    int fd;
};

constinit Output standard_output{{}, STDOUT_FILENO};
// The open log file; it holds a shared flock for as long as it is open, which
// tells a later launch that this process is still writing it.
constinit Output log_file{{}, -1};
// Its size as this process last knew it (other processes may add to it);
// guarded by log_file.mutex.
constinit std::uintmax_t log_file_size = 0;

void close_log_file() {
    std::lock_guard lock(log_file.mutex);
    if (log_file.fd >= 0) ::close(log_file.fd);
    log_file.fd = -1;
}

std::uintmax_t file_size(int fd) {
    struct stat status {};
    return ::fstat(fd, &status) == 0 ? static_cast<std::uintmax_t>(status.st_size) : 0;
}

// The size rule, applied only when no other process has the file open for
// logging: an exclusive lock is refused while anyone holds the shared one.
void remove_if_oversized_and_unused(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) > log_file_size_limit && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        ::unlink(path.c_str());
    ::close(fd);
}

bool same_file(int fd, const std::filesystem::path& path) {
    struct stat opened {}, named {};
    return ::fstat(fd, &opened) == 0 && ::stat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

// Takes the shared lock without waiting for ever: an exclusive holder is
// another launch doing its size check, which lasts moments. If the lock
// cannot be had, logging goes on without it.
void take_shared_lock(int fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0 || errno != EWOULDBLOCK) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::expected<int, std::string> open_for_appending(const std::filesystem::path& path) {
    // Another launch's size check may delete the file between our open and
    // our lock; then the name points at a new file and we open again.
    for (int attempt = 0;; ++attempt) {
        // Readable too: trimming reads the newest lines back.
        int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::unexpected(std::format("could not open the log file {}: {}", path.string(), last_os_error_text()));
        take_shared_lock(fd);
        if (attempt == 3 || same_file(fd, path)) return fd;
        ::close(fd);
    }
}

// Keeps the newest whole lines within log_file_kept_after_trim bytes of a
// file past the size limit; the newest line, just written and newest_line
// bytes long, is always kept. Like the rule at set-up, this happens only
// while no other process holds the file: its appends could land between
// our read and our rewrite. Called with log_file.mutex held.
void trim_log_file(int fd, std::size_t newest_line) {
    const std::uintmax_t size = file_size(fd);
    log_file_size = size;
    if (size <= log_file_size_limit) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // A failed conversion may have released the shared lock.
        take_shared_lock(fd);
        return;
    }
    const std::size_t wanted = static_cast<std::size_t>(std::max<std::uintmax_t>(log_file_kept_after_trim, newest_line));
    std::string tail(static_cast<std::size_t>(std::min<std::uintmax_t>(wanted, size)), '\0');
    const ssize_t got = ::pread(fd, tail.data(), tail.size(), static_cast<off_t>(size - tail.size()));
    tail.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    // The tail most likely starts inside a line: keep from the first line
    // start in it, at the latest from the newest line.
    const std::size_t newest_start = tail.size() - std::min(tail.size(), newest_line);
    const std::size_t first_end = tail.find('\n');
    tail.erase(0, first_end < newest_start ? first_end + 1 : newest_start);
    if (::ftruncate(fd, 0) == 0) {
        // Appending: the write lands at the new end, the start.
        write_all(fd, tail);
        log_file_size = tail.size();
    }
    take_shared_lock(fd);
}

}  // namespace

std::string capped_message(std::string_view message) {
    if (message.size() <= max_message_bytes) return std::string(message);
    const std::string_view kept = utf8_prefix(message, max_message_bytes);
    return std::format("{} [cut: {} more bytes dropped]", kept, message.size() - kept.size());
}

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::error: return "ERROR";
        case Level::warn: return "WARN";
        case Level::info: return "INFO";
        case Level::debug: return "DEBUG";
        case Level::trace: return "TRACE";
    }
    return "INFO";
}

std::string format_log_line(std::chrono::system_clock::time_point at, Level level, std::string_view target,
                            std::string_view message) {
    auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    return std::format("[{:%Y-%m-%d}][{:%H:%M:%S}][{}][{}] {}\n", seconds, seconds, target, level_name(level), message);
}

std::expected<void, std::string> setup_logging(const std::filesystem::path& log_dir) {
    close_log_file();
    if (auto created = create_private_dirs(log_dir); !created)
        return std::unexpected(
            std::format("could not create the log folder {}: {}", log_dir.string(), os_error_text(created.error())));
    auto path = log_dir / log_file_name;
    remove_if_oversized_and_unused(path);
    auto fd = open_for_appending(path);
    if (!fd) return std::unexpected(fd.error());
    std::lock_guard lock(log_file.mutex);
    log_file.fd = *fd;
    log_file_size = file_size(*fd);
    return {};
}

std::expected<void, std::string> setup_logging() {
    auto log_dir = app_log_dir();
    if (!log_dir) return std::unexpected(std::format("could not find the log folder: {}", log_dir.error()));
    return setup_logging(*log_dir);
}

void log_record(Level level, std::string_view target, std::string_view message) {
    if (!level_enabled(level)) return;
    const bool too_long = message.size() > max_message_bytes;
    const std::string cut = too_long ? capped_message(message) : std::string();
    const std::string line =
        format_log_line(std::chrono::system_clock::now(), level, target, too_long ? std::string_view(cut) : message);
    {
        std::lock_guard lock(standard_output.mutex);
        write_all(standard_output.fd, line);
    }
    std::lock_guard lock(log_file.mutex);
    if (log_file.fd < 0) return;
    write_all(log_file.fd, line);
    log_file_size += line.size();
    if (log_file_size > log_file_size_limit) trim_log_file(log_file.fd, line.size());
}

int set_stdout_fd_for_testing(int fd) {
    std::lock_guard lock(standard_output.mutex);
    return std::exchange(standard_output.fd, fd);
}

void reset_logging_for_testing() { close_log_file(); }

}  // namespace tovra::logging
