#include "app/login_shell_path.h"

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
    listing = listing.substr(0, second);
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        const std::string_view line = listing.substr(0, end);
        if (line.starts_with("PATH=")) return std::string(line.substr(5));
        if (end == std::string_view::npos) break;
        listing.remove_prefix(end + 1);
    }
    return std::nullopt;
}

std::optional<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds time_limit) {
    const std::string script = std::format("echo -n \"{0}\"; env; echo -n \"{0}\"; exit", shell_env_delimiter);
    ChildOptions options;
    options.environment = {{"DISABLE_AUTO_UPDATE", "true"}};
    options.time_limit = time_limit;
    options.new_session = true;
    const auto output = run_child({shell, "-ilc", script}, options);
    if (!output) return std::nullopt;
    return path_from_shell_output(output->stdout_bytes);
}

void apply_login_shell_path() {
    const char* shell = std::getenv("SHELL");
    const std::string program = shell && *shell ? shell : "/bin/zsh";
    if (auto path = login_shell_path(program); path && !path->empty()) ::setenv("PATH", path->c_str(), 1);
}

}  // namespace tovra::app
