#pragma once
// A private desktop for one end-to-end test: a virtual X display (Xvfb), a
// D-Bus session bus, and fresh XDG folders (data, state, cache, config,
// runtime) and home, so that the application under test shares nothing with
// other tests or with the machine's user. Everything is stopped and removed
// when the desktop goes away.

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::e2e {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A child process; stopped (SIGTERM, then SIGKILL) when destroyed unless it
// has ended.
class Process {
public:
    Process() = default;
    Process(const std::vector<std::string>& argv, const Environment& environment, const std::filesystem::path& output,
            int extra_fd = -1);
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    ~Process();

    pid_t pid() const { return pid_; }
    // The exit status once it ended within the limit (-1 for a signal).
    std::optional<int> wait(std::chrono::milliseconds limit);
    void stop();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

class Desktop {
public:
    // `screen` is the virtual screen's WIDTHxHEIGHTxDEPTH.
    explicit Desktop(const std::string& screen = "1280x900x24");
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    // The environment of programs that run on this desktop.
    const Environment& environment() const { return environment_; }
    const std::string& display() const { return display_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path log_file() const;  // the application's log file
    std::filesystem::path data_dir() const;  // the application's data folder

    // Starts a program on this desktop; its output goes to a file in the
    // desktop's folder named after `name`.
    Process start(const std::vector<std::string>& argv, const std::string& name) const;

    std::string read_output(const std::string& name) const;

    // Runs a program on this desktop to its end and answers what it printed;
    // a failure, or a program still running at the limit (then stopped),
    // answers its status and output instead.
    std::expected<std::string, std::string> run(const std::vector<std::string>& argv, const std::string& name,
                                                std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

    // Whether a process of the application under test runs on this desktop
    // (its processes carry this desktop's runtime folder).
    bool application_running() const;
    // The processes of this desktop whose program's file name passes.
    std::vector<pid_t> processes_named(const std::function<bool(const std::string&)>& pass) const;

private:
    std::filesystem::path root_;
    std::string display_;
    Environment environment_;
    Process xvfb_;
    Process bus_;
};

// Polls the condition every 50 ms until it holds or the limit passes.
template <class Condition>
bool eventually(Condition&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::usleep(50'000);
    }
}

// The application under test.
std::filesystem::path app_binary();

// A file's bytes; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

}  // namespace tovra::e2e
