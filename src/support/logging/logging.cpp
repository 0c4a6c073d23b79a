#include "support/logging/logging.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "support/app_paths.h"
#include "support/fd_io.h"
#include "support/os_error.h"
#include "support/private_dirs.h"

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

void close_log_file() {
    std::lock_guard lock(log_file.mutex);
    if (log_file.fd >= 0) ::close(log_file.fd);
    log_file.fd = -1;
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
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return std::unexpected(std::format("could not open the log file {}: {}", path.string(), last_os_error_text()));
        take_shared_lock(fd);
        if (attempt == 3 || same_file(fd, path)) return fd;
        ::close(fd);
    }
}

}  // namespace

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
    return {};
}

std::expected<void, std::string> setup_logging() {
    auto log_dir = app_log_dir();
    if (!log_dir) return std::unexpected(std::format("could not find the log folder: {}", log_dir.error()));
    return setup_logging(*log_dir);
}

void log_record(Level level, std::string_view target, std::string_view message) {
    if (!level_enabled(level)) return;
    std::string line = format_log_line(std::chrono::system_clock::now(), level, target, message);
    {
        std::lock_guard lock(standard_output.mutex);
        write_all(standard_output.fd, line);
    }
    std::lock_guard lock(log_file.mutex);
    if (log_file.fd >= 0) write_all(log_file.fd, line);
}

int set_stdout_fd_for_testing(int fd) {
    std::lock_guard lock(standard_output.mutex);
    return std::exchange(standard_output.fd, fd);
}

void reset_logging_for_testing() { close_log_file(); }

}  // namespace tovra::logging
