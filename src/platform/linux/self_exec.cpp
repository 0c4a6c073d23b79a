#include "platform/linux/self_exec.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <iterator>

#include "support/os_error.h"
#include "support/process_umask.h"

namespace tovra::platform {

std::expected<std::vector<std::string>, std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    if (!in) return std::unexpected(std::string("cannot read /proc/self/cmdline"));
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> arguments;
    // Each argument ends with a NUL.
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (arguments.empty()) return std::unexpected(std::string("the process has no arguments"));
    return arguments;
}

std::string execute_self(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return "no arguments to start the program with";
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // GTK, X11 and the audio libraries open descriptors without
    // close-on-exec; the new image must not inherit them.
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
            const int fd = std::atoi(entry.path().filename().c_str());
            if (fd > 2) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // The new image takes the umask as its user's; it makes its own private again.
    ::umask(user_umask());
    // The program's file as it is on disk now (a restart after an update
    // starts the new one); /proc/self/exe when that file is gone.
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) ::execv(program.c_str(), argv.data());
    ::execv("/proc/self/exe", argv.data());
    return std::format("cannot start {}: {}", program.string(), last_os_error_text());
}

}  // namespace tovra::platform
