/*
 * Runs pgrep for processes named "tovra" and logs a warning when it lists two or more. Starting
 * and reading are separate steps: start_other_instances_check returns the running child, and
 * report_other_instances takes it over, collects its output and passes the text on to be split,
 * counted and filtered. The lines are views into that output, so it must outlive them.
 */
#include "app/instance_check.h"

#include <unistd.h>

#include <format>

#include "support/logging/logging.h"
#include "support/utf8.h"

namespace tovra::app {
namespace {

constexpr std::string_view log_target = "tovra_lib";

}  // namespace

std::vector<std::string_view> output_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A CR is dropped only in front of an LF: "12\r\n34\r" yields "12" and "34\r".
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string filter_other_instance_pids(const std::vector<std::string_view>& lines, long own_pid) {
    const std::string own = std::to_string(own_pid);
    std::string joined;
    for (std::string_view line : lines) {
        // Trimming serves the comparison only; the other lines are joined as read.
        if (trim_white_space(line) == own) continue;
        if (!joined.empty()) joined += ", ";
        joined += line;
    }
    return joined;
}

std::optional<std::string> other_instances_warning(std::string_view pgrep_output, long own_pid) {
    if (!is_valid_utf8(pgrep_output)) pgrep_output = {};
    const auto lines = output_lines(pgrep_output);
    // This process is expected to be one of the lines, so a single line means no other copy. With
    // "41\n57\n" and own id 41, the warning counts 2 - 1 = 1 and names 57.
    if (lines.size() < 2) return std::nullopt;
    return std::format(
        "[Instance] \u26a0\ufe0f  {} other Tovra process(es) detected (PIDs: {}).  Double-paste is likely.  Quit all "
        "other Tovra instances.",
        lines.size() - 1, filter_other_instance_pids(lines, own_pid));
}

std::expected<RunningChild, std::string> start_other_instances_check(const std::string& pgrep_program) {
    return start_child({pgrep_program, "-x", "tovra"}, {});
}

void report_other_instances(std::expected<RunningChild, std::string> started) {
    // and_then skips collect when the start failed and carries that error along, so both kinds of
    // failure end in the one branch below.
    const auto output = std::move(started).and_then([](RunningChild child) { return child.collect(); });
    if (!output) {
        logging::log_warn(log_target, "[Instance] Could not run pgrep: {}", output.error());
        return;
    }
    if (auto warning = other_instances_warning(output->stdout_bytes, static_cast<long>(::getpid())))
        logging::log_warn(log_target, "{}", *warning);
}

}  // namespace tovra::app
