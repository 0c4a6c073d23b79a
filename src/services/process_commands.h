#pragma once
// Running other programs for the user interface: a command line is split
// into a program and its arguments (no shell is involved, so pipes,
// variables and globbing mean nothing), then run to completion with its
// output collected, or started and left running. The interface needs one
// program, ffmpeg found through PATH; every other name is refused, and a
// run to completion accepts only the exact command lines the interface
// sends. Each step is announced on standard output as a line of its own.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/process_runner.h"
#include "support/json/record.h"
#include "support/json/writer.h"

namespace tovra::services {

struct ParsedCommand {
    std::string program;
    std::vector<std::string> args;

    bool operator==(const ParsedCommand&) const = default;
};

// Bytes kept of each output stream of a run; the rest is read and dropped,
// and the kept text ends with a line saying how much.
inline constexpr std::size_t command_output_limit = std::size_t{1} << 20;

struct CommandOutput {
    std::optional<std::int32_t> code;    // none when a signal ended the program
    std::optional<std::int32_t> signal;  // the signal that ended it
    std::string stdout_text;             // invalid UTF-8 shown as U+FFFD
    std::string stderr_text;

    bool operator==(const CommandOutput&) const = default;
};

struct SigintResult {
    bool success = false;
    std::string message;

    bool operator==(const SigintResult&) const = default;
};

// Tokens are maximal runs of pieces, each either characters other than
// white space and '"', or a '"'-quoted stretch (white space included);
// quotes are then stripped from both ends of each token. A '"' without a
// partner further on separates tokens. The first token is the program.
ParsedCommand parse_command(std::string_view command);

// The commands. The overloads taking a runner print to print_fd.
std::expected<CommandOutput, std::string> execute_command(const std::string& command);
std::expected<CommandOutput, std::string> execute_command(const std::string& command,
                                                          platform::ProcessRunner& runner, int print_fd);
std::expected<std::uint32_t, std::string> spawn_command(const std::string& command);
std::expected<std::uint32_t, std::string> spawn_command(const std::string& command, platform::ProcessRunner& runner,
                                                        int print_fd);
// Only 1 to 2147483647 name a single process; other ids are refused, since
// the system reads 0 and negative ids as process groups or every process.
// Only children that spawn_command started and that still run are
// signalled; any other id answers "No such process".
SigintResult send_sigint(std::uint32_t pid);
SigintResult send_sigint(std::uint32_t pid, platform::ProcessRunner& runner);

}  // namespace tovra::services

namespace tovra::json {

// Written by hand: its members are signed, which records do not cover.
// {"code": int or null, "signal": int or null, "stdout": text, "stderr": text}
template <>
struct Encode<services::CommandOutput> {
    static void write(Writer& writer, const services::CommandOutput& output);
};

template <>
struct RecordTraits<services::SigintResult> {
    using T = services::SigintResult;
    static constexpr std::string_view name = "SigintResult";
    static constexpr auto fields = std::tuple{
        field("success", &T::success),
        field("message", &T::message),
    };
};

}  // namespace tovra::json
