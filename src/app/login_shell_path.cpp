/*
 * Runs the user's shell as an interactive login shell, has it print its environment between two
 * delimiters, and takes PATH from that listing. login_shell_path does this in one blocking call,
 * while start_login_shell_path and apply_login_shell_path split it so other work can go on in
 * between. keep_path_replaceable belongs before both, while the process still has one thread.
 */
#include "app/login_shell_path.h"

#include <unistd.h>

#include <cstdlib>
#include <format>

#include "app/child_process.h"

namespace tovra::app {

std::optional<std::string> path_from_shell_output(std::string_view output) {
    const auto first = output.find(shell_env_delimiter);
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view listing = output.substr(first + shell_env_delimiter.size());
    const auto second = listing.find(shell_env_delimiter);
    if (second == std::string_view::npos) return std::nullopt;
    // Cutting at the second delimiter keeps out whatever the shell prints on exit, just as the
    // first cut drops the output of its start-up files.
    listing = listing.substr(0, second);
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        const std::string_view line = listing.substr(0, end);
        // The match is at the start of a line, so "MANPATH=/x" is passed over. "PATH=" alone gives
        // an empty string, not nullopt.
        if (line.starts_with("PATH=")) return std::string(line.substr(5));
        if (end == std::string_view::npos) break;
        listing.remove_prefix(end + 1);
    }
    return std::nullopt;
}

namespace {

std::expected<RunningChild, std::string> start_shell(const std::string& shell, std::chrono::milliseconds time_limit) {
    const std::string script = std::format("echo -n \"{0}\"; env; echo -n \"{0}\"; exit", shell_env_delimiter);
    ChildOptions options;
    options.environment = {{"DISABLE_AUTO_UPDATE", "true"}};
    options.time_limit = time_limit;
    options.new_session = true;
    return start_child({shell, "-ilc", script}, options);
}

std::optional<std::string> path_answered(RunningChild& shell) {
    const auto output = shell.collect();
    if (!output) return std::nullopt;
    return path_from_shell_output(output->stdout_bytes);
}

}  // namespace

std::optional<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds time_limit) {
    auto started = start_shell(shell, time_limit);
    if (!started) return std::nullopt;
    return path_answered(*started);
}

std::optional<RunningChild> start_login_shell_path(std::chrono::milliseconds time_limit) {
    const char* shell = std::getenv("SHELL");
    // An empty SHELL is treated like an unset one.
    auto started = start_shell(shell && *shell ? shell : "/bin/zsh", time_limit);
    if (!started) return std::nullopt;
    return std::move(*started);
}

void apply_login_shell_path(std::optional<RunningChild> shell) {
    if (!shell) return;
    // An empty answer is ignored too, since setting it would wipe out a usable PATH.
    if (auto path = path_answered(*shell); path && !path->empty()) ::setenv("PATH", path->c_str(), 1);
}

void keep_path_replaceable() {
    if (std::getenv("PATH")) return;
    // With no buffer, confstr returns the size needed including the terminating null, or 0 when
    // the system defines no value.
    const std::size_t size = ::confstr(_CS_PATH, nullptr, 0);
    if (size == 0) return;
    std::string path(size, '\0');
    ::confstr(_CS_PATH, path.data(), size);
    // Drops the terminating null that confstr counted and wrote.
    path.resize(size - 1);
    ::setenv("PATH", path.c_str(), 0);
}

}  // namespace tovra::app
