#pragma once
// Small pieces the service tests share: a fresh temporary folder, whole
// files, and the log lines written while a capture is alive.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/logging/logging.h"

namespace tovra::services::testing {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovra-svc-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::set<std::string> entries_of(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

// Log records reach an in-memory file instead of standard output while
// this lives.
class LogCapture {
public:
    LogCapture() : fd_(::memfd_create("tovra-log-capture", 0)) {
        logging::reset_logging_for_testing();
        previous_ = logging::set_stdout_fd_for_testing(fd_);
    }
    ~LogCapture() {
        logging::set_stdout_fd_for_testing(previous_);
        ::close(fd_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The messages (the text after the level tag) in order.
    std::vector<std::string> messages() const {
        std::string text(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
        ::pread(fd_, text.data(), text.size(), 0);
        std::vector<std::string> found;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            const auto tag = line.find("] ");
            found.push_back(tag == std::string::npos ? line : line.substr(tag + 2));
        }
        return found;
    }

    // Whole lines, with target and level, for checks of those.
    std::string text() const {
        std::string all(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
        ::pread(fd_, all.data(), all.size(), 0);
        return all;
    }

private:
    int fd_;
    int previous_ = 1;
};

}  // namespace tovra::services::testing
