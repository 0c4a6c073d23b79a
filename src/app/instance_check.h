#pragma once
// The start-up check for other running copies of the application, which
// would each paste every dictation. It only warns; start-up always goes on.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/child_process.h"

namespace tovra::app {

// Lines of a program's output: LF or CR LF end a line, and a last line
// without an end counts.
std::vector<std::string_view> output_lines(std::string_view text);

// The lines (as read) whose trimmed text is not the own process id, joined
// with ", ".
std::string filter_other_instance_pids(const std::vector<std::string_view>& lines, long own_pid);

// The warning for the process list's output (the ids of every process
// named "tovra"), or nothing when it lists fewer than two processes.
// Output that is not UTF-8 counts as empty.
std::optional<std::string> other_instances_warning(std::string_view pgrep_output, long own_pid);

// Starts the process-list tool, whose answer report_other_instances reads;
// the list scans every process, so start-up reads it on a thread of its own.
std::expected<RunningChild, std::string> start_other_instances_check(const std::string& pgrep_program = "pgrep");

// Waits for the tool's answer and logs what it found (or that it could not
// run).
void report_other_instances(std::expected<RunningChild, std::string> started);

}  // namespace tovra::app
