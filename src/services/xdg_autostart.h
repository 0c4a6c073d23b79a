#pragma once
// Start at login through an XDG autostart entry: the desktop file
// "<config>/autostart/com.tovra.app.desktop" ($XDG_CONFIG_HOME, else
// ~/.config) that starts the application the way it was started: through
// the launcher that the start script names in $TOVRA_LAUNCHER (it enters
// the build environment first, which the build tree's program needs where
// that environment is a sysroot), else this executable. Enabling replaces the entry
// through a temporary file and a rename, so a session starting meanwhile
// reads the old entry or the new one whole; disabling removes it.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/autostart.h"

namespace tovra::services {

class XdgAutostart final : public platform::Autostart {
public:
    // The entry of this user's configuration folder, starting the login
    // program of this process (below).
    static std::expected<XdgAutostart, std::string> for_this_program(std::string application_name);

    XdgAutostart(std::filesystem::path entry, std::filesystem::path executable, std::string application_name);

    std::expected<bool, std::string> is_enabled() override;
    std::expected<void, std::string> enable() override;
    std::expected<void, std::string> disable() override;

    const std::filesystem::path& entry() const { return entry_; }

private:
    std::filesystem::path entry_;
    std::filesystem::path executable_;
    std::string application_name_;
};

// The environment variable in which a start script names itself.
inline constexpr const char* launcher_variable = "TOVRA_LAUNCHER";

// What a login starts: the launcher when it is an absolute path to an
// executable file, else the executable.
std::filesystem::path login_program(const char* launcher, const std::filesystem::path& executable);

// The program as an Exec value of a desktop entry: quoted, with the
// characters that quoting and the string escapes reserve escaped, and "%"
// doubled so that it is no field code.
std::string desktop_exec_value(const std::string& program);

// The whole desktop entry.
std::string autostart_entry_text(const std::string& application_name, const std::string& program);

}  // namespace tovra::services
