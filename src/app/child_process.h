#pragma once
// Runs a program and collects its standard output, for the two start-up
// steps that ask other programs (the process list, the login shell). No
// shell is involved: the program is found on PATH and gets exactly the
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

// Fails with the system error text when the program cannot be started, or
// with "timed out".
std::expected<ChildOutput, std::string> run_child(const std::vector<std::string>& argv, const ChildOptions& options);

}  // namespace tovra::app
