#pragma once
// Starting other programs: no shell is involved, the program is found
// through PATH unless its name holds a slash, and it gets exactly the
// arguments given.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace tovra::platform {

// How a program ended: its exit code, or the signal that ended it.
struct ExitStatus {
    std::optional<int> code;
    std::optional<int> signal;

    bool success() const { return code == 0; }
    bool operator==(const ExitStatus&) const = default;
};

// "exit status: 1", or "signal: 9 (SIGKILL)" for a program ended by a
// signal (" (core dumped)" appended when it left a core).
std::string describe_exit_status(const ExitStatus& status, bool core_dumped = false);

enum class Stdio {
    inherit,  // the stream of this process
    null,     // /dev/null
    capture,  // a pipe read by the runner (standard output and error only)
};

struct ProcessRequest {
    std::string program;
    std::vector<std::string> args;
    Stdio input = Stdio::inherit;   // inherit or null
    Stdio output = Stdio::inherit;  // for standard output and standard error alike
    // Bytes kept of each captured stream; the rest is still read, so the
    // program never stalls on a full pipe, and dropped.
    std::size_t capture_limit = std::numeric_limits<std::size_t>::max();

    bool operator==(const ProcessRequest&) const = default;
};

struct ProcessOutput {
    ExitStatus status;
    std::string stdout_bytes;  // captured bytes as they came; empty unless captured
    std::string stderr_bytes;
    // Bytes read past the capture limit and dropped.
    std::size_t stdout_dropped = 0;
    std::size_t stderr_dropped = 0;

    bool operator==(const ProcessOutput&) const = default;
};

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    // Starts the program and waits for it to end, reading both captured
    // streams at once so that a program filling one of them cannot stall.
    // Fails with the errno of a start failure.
    virtual std::expected<ProcessOutput, int> run(const ProcessRequest& request) = 0;

    // Starts the program with the three standard streams inherited and
    // returns its process id at once. The child is reaped when it ends, so
    // it never lingers as a zombie.
    virtual std::expected<std::int32_t, int> spawn(const std::string& program,
                                                   const std::vector<std::string>& args) = 0;

    // Sends SIGINT to a process that spawn started and that has not been
    // reaped yet; any other id fails with ESRCH, so no other process of the
    // user can be signalled through this runner.
    virtual std::expected<void, int> interrupt(std::int32_t pid);
};

}  // namespace tovra::platform
