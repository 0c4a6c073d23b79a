/*
 * Turns the login setting into the presence of one desktop file. for_this_program fixes the
 * entry's path and the program to start; enable then writes the file from these, is_enabled looks
 * whether it exists, and disable unlinks it. The objects hold no on/off state, so a change made to
 * the file from outside shows at the next query. Failures come back as text, with the path in
 * front when the entry or its folder is concerned.
 */
#include "services/xdg_autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <format>

#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/os_error.h"

namespace tovra::services {
namespace {

// The escapes of a desktop entry's string values.
std::string escape_string_value(const std::string& text) {
    // Works in one pass over the input, so the backslashes it adds are not escaped again.
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

std::string desktop_exec_value(const std::string& program) {
    // Inside the quotes ", `, $ and \ take a backslash; the string escapes
    // apply on top of that, so a backslash ends up as four.
    std::string quoted = "\"";
    // For /opt/a$b this pass gives "/opt/a\$b" and the string escapes then make it "/opt/a\\$b". A
    // line break passes through here unchanged and becomes \n in the second step.
    for (const char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
        if (c == '%') quoted += '%';
    }
    quoted += '"';
    return escape_string_value(quoted);
}

std::string autostart_entry_text(const std::string& application_name, const std::string& program) {
    // The name is plain text and takes the string escapes alone; the program needs the quoting as
    // well.
    return std::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name={}\n"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        escape_string_value(application_name), desktop_exec_value(program));
}

std::filesystem::path login_program(const char* launcher, const std::filesystem::path& executable) {
    // The launcher is null when the variable is unset. A relative path is turned down because a
    // login session may start in another working directory.
    if (launcher == nullptr || launcher[0] != '/') return executable;
    struct stat info{};
    // A directory can pass the X_OK test too, hence the check for a regular file. stat follows
    // links, so a link to a script qualifies and is returned under its own path.
    if (::stat(launcher, &info) != 0 || !S_ISREG(info.st_mode) || ::access(launcher, X_OK) != 0) return executable;
    return launcher;
}

std::expected<XdgAutostart, std::string> XdgAutostart::for_this_program(std::string application_name) {
    auto config = user_config_dir();
    if (!config) return std::unexpected(config.error());
    auto executable = current_executable_path();
    if (!executable) return std::unexpected(os_error_text(executable.error()));
    // The launcher is checked once, here; enable later writes the path chosen now without testing
    // it again.
    return XdgAutostart(*config / "autostart" / (std::string(bundle_identifier) + ".desktop"),
                        login_program(std::getenv(launcher_variable), *executable), std::move(application_name));
}

XdgAutostart::XdgAutostart(std::filesystem::path entry, std::filesystem::path executable,
                           std::string application_name)
    : entry_(std::move(entry)), executable_(std::move(executable)), application_name_(std::move(application_name)) {}

// Presence alone counts, and the contents are not read. ENOTDIR means that a parent in the path is
// not a folder, so no entry can exist there; other errors are reported, as they leave the answer
// open.
std::expected<bool, std::string> XdgAutostart::is_enabled() {
    struct stat info{};
    if (::stat(entry_.c_str(), &info) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::unexpected(std::format("{}: {}", entry_.string(), last_os_error_text()));
}

std::expected<void, std::string> XdgAutostart::enable() {
    // The folder has to come first, since a new user account may have no autostart folder for the
    // entry to be written into.
    if (auto made = create_dir_all(entry_.parent_path()); !made)
        return std::unexpected(std::format("{}: {}", entry_.parent_path().string(), os_error_text(made.error())));
    if (auto written = replace_file(entry_, autostart_entry_text(application_name_, executable_.string()), 0644);
        !written)
        return std::unexpected(std::format("{}: {}", entry_.string(), os_error_text(written.error())));
    return {};
}

std::expected<void, std::string> XdgAutostart::disable() {
    // An entry that is already gone counts as success, so disabling twice is fine. errno is read
    // only after unlink has failed.
    if (::unlink(entry_.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(std::format("{}: {}", entry_.string(), last_os_error_text()));
}

}  // namespace tovra::services
