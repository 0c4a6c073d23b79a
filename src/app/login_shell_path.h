#pragma once
// PATH as the user's login shell sets it, so that programs started by name
// are found as they are in a terminal, also when the application was
// started from a desktop launcher with a bare PATH. The shell runs with
// standard input from /dev/null, in a session of its own and with a time
// limit, so a start-up file that waits or hangs cannot block start-up.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/child_process.h"

namespace tovra::app {

inline constexpr std::string_view shell_env_delimiter = "_SHELL_ENV_DELIMITER_";
inline constexpr std::chrono::milliseconds login_shell_time_limit{5000};

// The value of PATH in the environment listing between the first two
// delimiters of the shell's output, if any.
std::optional<std::string> path_from_shell_output(std::string_view output);

// Asks the shell (an interactive login shell) for its PATH; nothing on any
// failure.
std::optional<std::string> login_shell_path(const std::string& shell,
                                            std::chrono::milliseconds time_limit = login_shell_time_limit);

// Starts the shell named by SHELL ("/bin/zsh" when unset) on the question;
// nothing when it cannot start.
std::optional<RunningChild> start_login_shell_path(std::chrono::milliseconds time_limit = login_shell_time_limit);

// Waits for the started shell and sets PATH from its answer; leaves PATH as
// it was otherwise. Any thread may call it once PATH is set (see
// keep_path_replaceable): then the change swaps one entry of the
// environment, which readers on other threads see whole, old or new.
void apply_login_shell_path(std::optional<RunningChild> shell);

// Sets PATH to the system's default search path where it is unset, which is
// the one programs are looked up on then: a later change of PATH replaces
// an entry instead of growing the environment. Call before other threads
// start.
void keep_path_replaceable();

}  // namespace tovra::app
