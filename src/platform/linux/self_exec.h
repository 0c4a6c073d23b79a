#pragma once
// Starting this program again in place of the running process, for a
// restart: the same executable and the same arguments, the same process.

#include <expected>
#include <string>
#include <vector>

namespace tovra::platform {

// The arguments this process was started with, argv[0] first
// (/proc/self/cmdline).
std::expected<std::vector<std::string>, std::string> own_arguments();

// Replaces the process image with this program's executable file, run with
// the arguments and the current environment. No descriptor but the
// standard three reaches the new image, so that its locks and sockets are
// free for it to take again. Returns only on failure, with the reason.
std::string execute_self(const std::vector<std::string>& arguments);

}  // namespace tovra::platform
