#include "bridge/bridge_output.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace tovra::bridge {
namespace {

// The identity every bridge line is logged under: the application's bundle
// identifier; the lines' "[FM]" tag names the category.
constexpr char log_identity[] = "com.tovra.app";

void write_to_system_log(int priority, std::string_view message) {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(log_identity, LOG_PID, LOG_USER); });
    ::syslog(priority, "%.*s", static_cast<int>(message.size()), message.data());
}

}  // namespace

void SystemOutput::log_info(std::string_view message) { write_to_system_log(LOG_INFO, message); }

void SystemOutput::log_error(std::string_view message) { write_to_system_log(LOG_ERR, message); }

void SystemOutput::print_line(std::string_view line) {
    // One write per line, so that lines of concurrent calls never mix.
    std::string data(line);
    data.push_back('\n');
    std::string_view rest = data;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace tovra::bridge
