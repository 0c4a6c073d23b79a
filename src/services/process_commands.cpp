/*
 * Splits a command line into a program and arguments, checks it against a short allow list and
 * hands it to a process runner, either waiting for the output or returning the pid of a started
 * process. Both ways parse first, print what was parsed, refuse what is not allowed and only then
 * touch the runner. A pid from `spawn_command` can later be passed to `send_sigint` to interrupt
 * that process. The overloads without a runner use the system one and print to descriptor 1. The
 * last part writes a command's result as JSON, with null for a missing code or signal.
 */
#include "services/process_commands.h"

#include <string.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <format>

#include "services/system_backends.h"
#include "support/debug_format.h"
#include "support/fd_io.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::services {
namespace {

// Marks lines printed by the native side among other programs' output.
constexpr std::string_view print_tag = "[tovra-native]";

void print_line(int fd, std::string_view text) { write_all(fd, std::format("{} {}\n", print_tag, text)); }

// The code point at i; a byte that starts no valid sequence counts as one
// character of its own.
CodePoint character_at(std::string_view text, std::size_t i) {
    return code_point_at(text, i).value_or(CodePoint{0xFFFD, 1});
}

// The end of the longest token starting at i; i itself when none does.
std::size_t token_end(std::string_view text, std::size_t i) {
    // A quoted stretch is jumped over whole, so white space inside it does not end the token, and
    // it may stand in the middle: `a"b c"d` is one token. Outside quotes the scan moves by code
    // points, so that white space beyond ASCII also separates.
    std::size_t j = i;
    while (j < text.size()) {
        if (text[j] == '"') {
            const std::size_t closing = text.find('"', j + 1);
            // A quote that is never closed ends the token before it. `parse_command` then skips
            // that quote as a single character, so `say "hi there` gives say, hi and there.
            if (closing == std::string_view::npos) break;
            j = closing + 1;
            continue;
        }
        const CodePoint c = character_at(text, j);
        if (is_white_space(c.value)) break;
        j += c.length;
    }
    return j;
}

// Removes all quotes at both ends but none inside: `"a b"` becomes `a b`, while `x="a b"` keeps
// its first quote and loses the last. A token of quotes alone becomes empty.
std::string_view strip_quotes(std::string_view token) {
    while (!token.empty() && token.front() == '"') token.remove_prefix(1);
    while (!token.empty() && token.back() == '"') token.remove_suffix(1);
    return token;
}

// The one program the interface runs, found through PATH. A name with a
// folder part is refused too: it would run whatever file it names.
constexpr std::string_view allowed_program = "ffmpeg";

// The command lines the interface runs to completion: the version check.
// Any other arguments could read, overwrite or send the user's files.
const std::vector<ParsedCommand>& allowed_command_lines() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::vector<ParsedCommand> lines = {{std::string(allowed_program), {"-version"}}};
    return lines;
}

std::string refusal(std::string_view program) {
    return std::format("Program not allowed: {} (only {} can be run)", program, allowed_program);
}

// For messages only: arguments holding spaces are not quoted again, so the text cannot be parsed
// back into the same command.
std::string joined(const ParsedCommand& command) {
    std::string text = command.program;
    for (const std::string& arg : command.args) text += " " + arg;
    return text;
}

std::string command_line_refusal(const ParsedCommand& command) {
    std::string allowed;
    for (const ParsedCommand& line : allowed_command_lines()) allowed += (allowed.empty() ? "" : ", ") + joined(line);
    return std::format("Command line not allowed: {} (only {} can be run)", joined(command), allowed);
}

// The stream as text; when bytes were dropped past the limit, a last line
// says how many.
std::string stream_text(std::string_view kept, std::size_t dropped) {
    std::string text = utf8_lossy(kept);
    // Both numbers count raw bytes: `kept.size()` is taken from the stream, not from `text`, whose
    // length can differ once invalid bytes are replaced.
    if (dropped > 0) text += std::format("\n[output cut: {} more bytes dropped after the first {}]", dropped, kept.size());
    return text;
}

std::string debug_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) text += ", ";
        text += debug_str(items[i]);
    }
    return text + "]";
}

}  // namespace

ParsedCommand parse_command(std::string_view command) {
    std::vector<std::string> tokens;
    for (std::size_t i = 0; i < command.size();) {
        const std::size_t end = token_end(command, i);
        // An empty token such as `""` still passes here, because its two quotes have a length, and
        // is kept as an empty argument.
        if (end > i) {
            tokens.emplace_back(strip_quotes(command.substr(i, end - i)));
            i = end;
        } else {
            // Nothing starts here, so the character is white space or an unclosed quote; stepping
            // over it keeps the loop moving.
            i += character_at(command, i).length;
        }
    }
    ParsedCommand parsed;
    if (!tokens.empty()) {
        parsed.program = std::move(tokens.front());
        parsed.args.assign(std::make_move_iterator(tokens.begin() + 1), std::make_move_iterator(tokens.end()));
    }
    return parsed;
}

std::expected<CommandOutput, std::string> execute_command(const std::string& command) {
    return execute_command(command, system_process_runner(), 1);
}

std::expected<CommandOutput, std::string> execute_command(const std::string& command,
                                                          platform::ProcessRunner& runner, int print_fd) {
    ParsedCommand parsed = parse_command(command);
    // Reached for blank input and also for a first token of quotes alone. It returns before
    // anything is printed.
    if (parsed.program.empty()) return std::unexpected(std::string("Empty command"));
    print_line(print_fd,
               std::format("execute_command: program='{}', args={}", parsed.program, debug_list(parsed.args)));

    const bool opener = is_settings_opener(parsed.program);
    std::optional<std::string> refused;
    // The program name is checked first so that the refusal names the real reason. The second test
    // compares the parsed form, so `ffmpeg "-version"` passes like `ffmpeg -version`, but one
    // further argument is refused.
    if (!opener && parsed.program != allowed_program)
        refused = refusal(parsed.program);
    else if (!opener && !std::ranges::contains(allowed_command_lines(), parsed))
        refused = command_line_refusal(parsed);
    if (refused) {
        print_line(print_fd, std::format("execute_command: error - {}", *refused));
        return std::unexpected(std::move(*refused));
    }
    // A settings opener is neither refused nor run: the result keeps this starting value and is
    // reported below as a program that was not found.
    std::expected<platform::ProcessOutput, int> ran = std::unexpected(ENOENT);
    if (!opener)
        ran = runner.run({
            .program = parsed.program,
            .args = parsed.args,
            .input = platform::Stdio::null,
            .output = platform::Stdio::capture,
            .capture_limit = command_output_limit,
        });
    // Only a failure to run the program ends here. A program that ran and exited with a non-zero
    // code is a normal result, and its code goes to the caller in `CommandOutput`.
    if (!ran) {
        std::string message = std::format("Command execution failed: {}", os_error_text(ran.error()));
        print_line(print_fd, std::format("execute_command: error - {}", message));
        return std::unexpected(std::move(message));
    }
    print_line(print_fd, std::format("execute_command: completed with code={}", debug_optional(ran->status.code)));
    for (const auto& [stream, dropped] : {std::pair{"stdout", ran->stdout_dropped}, std::pair{"stderr", ran->stderr_dropped}})
        if (dropped > 0)
            print_line(print_fd, std::format("execute_command: {} cut at {} bytes, {} more dropped", stream,
                                             command_output_limit, dropped));
    return CommandOutput{
        .code = ran->status.code,
        .signal = ran->status.signal,
        .stdout_text = stream_text(ran->stdout_bytes, ran->stdout_dropped),
        .stderr_text = stream_text(ran->stderr_bytes, ran->stderr_dropped),
    };
}

std::expected<std::uint32_t, std::string> spawn_command(const std::string& command) {
    return spawn_command(command, system_process_runner(), 1);
}

std::expected<std::uint32_t, std::string> spawn_command(const std::string& command, platform::ProcessRunner& runner,
                                                        int print_fd) {
    ParsedCommand parsed = parse_command(command);
    if (parsed.program.empty()) return std::unexpected(std::string("Empty command"));
    print_line(print_fd, std::format("spawn_command: program='{}', args={}", parsed.program, debug_list(parsed.args)));

    if (!is_settings_opener(parsed.program) && parsed.program != allowed_program) {
        std::string message = refusal(parsed.program);
        print_line(print_fd, std::format("spawn_command: error - {}", message));
        return std::unexpected(std::move(message));
    }
    // As in `execute_command`, a settings opener never reaches the runner and is reported with
    // ENOENT.
    std::expected<std::int32_t, int> pid = std::unexpected(ENOENT);
    if (!is_settings_opener(parsed.program)) pid = runner.spawn(parsed.program, parsed.args);
    if (!pid) {
        std::string message = std::format("Failed to spawn process: {}", os_error_text(pid.error()));
        print_line(print_fd, std::format("spawn_command: error - {}", message));
        return std::unexpected(std::move(message));
    }
    print_line(print_fd, std::format("spawn_command: spawned process with PID={}", *pid));
    return static_cast<std::uint32_t>(*pid);
}

SigintResult send_sigint(std::uint32_t pid) { return send_sigint(pid, system_process_runner()); }

SigintResult send_sigint(std::uint32_t pid, platform::ProcessRunner& runner) {
    // Stays the reported error when the pid is out of range. Zero and, after the cast, values
    // above INT_MAX would be zero or negative, which POSIX `kill` takes as process groups rather
    // than one process. So pid 0 gives "Failed to send SIGINT to process 0: EINVAL: Invalid
    // argument".
    int error = EINVAL;
    if (pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX)) {
        const auto sent = runner.interrupt(static_cast<std::int32_t>(pid));
        if (sent) return {true, std::format("SIGINT sent to process {}", pid)};
        error = sent.error();
    }
    // Both GNU functions return null for an error number they do not know, hence the fallback
    // texts below.
    const char* name = ::strerrorname_np(error);
    const char* description = ::strerrordesc_np(error);
    return {false, std::format("Failed to send SIGINT to process {}: {}: {}", pid, name ? name : "UnknownErrno",
                               description ? description : "Unknown errno")};
}

}  // namespace tovra::services

namespace tovra::json {

void Encode<services::CommandOutput>::write(Writer& writer, const services::CommandOutput& output) {
    // The key is written even without a value, so readers find both keys each time: a normal exit
    // with code 0 and no signal gives `"code":0,"signal":null`.
    const auto number = [&](std::string_view key, const std::optional<std::int32_t>& value) {
        writer.key(key);
        if (value)
            writer.signed_integer(*value);
        else
            writer.null();
    };
    writer.begin_object();
    number("code", output.code);
    number("signal", output.signal);
    writer.key("stdout");
    writer.string(output.stdout_text);
    writer.key("stderr");
    writer.string(output.stderr_text);
    writer.end_object();
}

}  // namespace tovra::json
