#pragma once
// Runs a program and collects its standard output, for the two start-up
// steps that ask other programs (the process list, the login shell). The
// start and the reading are apart, so that start-up can start them with the
// environment and umask it was started with and read their answers on a
// thread of its own. No shell is involved: the program is found on PATH and gets exactly the
// arguments given. Standard input is /dev/null and standard error is
// discarded, so a program that waits for input or talks to a terminal
// cannot hold up start-up.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovra::app {

struct ChildOptions {
    // Extra environment entries (name, value) on top of the own environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Past this the child (and everything it started) is killed and the run
    // fails with "timed out".
    std::optional<std::chrono::milliseconds> time_limit;
    // Start the child in a session of its own, away from the terminal.
    bool new_session = false;
    std::size_t max_output_bytes = 1 << 20;
};

struct ChildOutput {
    std::string stdout_bytes;
    int exit_status = -1;  // -1 when ended by a signal
};

// A started program whose output has not been read yet. Moved, not copied;
// one that is never read is killed and reaped at its end.
class RunningChild {
public:
    RunningChild(RunningChild&& other) noexcept;
    RunningChild& operator=(RunningChild&&) = delete;
    ~RunningChild();

    // Reads the output until the program ends, or until the time limit
    // (counted from the start) has passed: then it fails with "timed out".
    // Once only.
    std::expected<ChildOutput, std::string> collect();

private:
    friend std::expected<RunningChild, std::string> start_child(const std::vector<std::string>&, const ChildOptions&);
    RunningChild(int pid, int output_fd, const ChildOptions& options);
    void kill_and_reap();

    int pid_ = -1;
    int output_fd_ = -1;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    bool new_session_ = false;
    std::size_t max_output_bytes_ = 0;
};

// Fails with the system error text when the program cannot be started.
std::expected<RunningChild, std::string> start_child(const std::vector<std::string>& argv, const ChildOptions& options);

// start_child and collect in one.
std::expected<ChildOutput, std::string> run_child(const std::vector<std::string>& argv, const ChildOptions& options);

}  // namespace tovra::app
