/*
 * Maps each kind of folder to a path. resolve() picks the source: an XDG variable with its
 * fallback below the home folder, a line of the user-dirs.dirs file, or the location of the
 * running program. Failures come back as text, and the code here neither creates the folders nor
 * checks that they exist.
 */
#include "platform/linux/xdg_directories.h"

#include <cstdlib>
#include <format>
#include <fstream>
#include <string_view>

#include "support/app_paths.h"

namespace tovra::platform {
namespace {

using PathResult = std::expected<std::filesystem::path, std::string>;

PathResult home_dir() {
    // An unset, empty or relative HOME counts as a failure, so no path can end up relative to the
    // working directory.
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home);
    return std::unexpected(std::string("unknown path"));
}

PathResult app_dir(const char* variable, const char* home_suffix) {
    // The identifier is appended only on success; an error from the base folder passes through
    // unchanged.
    return xdg_base_dir(variable, home_suffix).transform([](auto base) { return base / bundle_identifier; });
}

// A line of user-dirs.dirs: NAME="$HOME/Folder" or NAME="/absolute/folder".
PathResult user_dir(std::string_view name) {
    auto config = xdg_base_dir("XDG_CONFIG_HOME", ".config");
    if (!config) return std::unexpected(config.error());
    // A file that cannot be opened needs no check: the first getline fails and the function ends
    // with the "is not set" error.
    std::ifstream file(*config / "user-dirs.dirs");
    const std::string prefix = std::format("{}=\"", name);
    for (std::string line; std::getline(file, line);) {
        if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
        std::string_view value(line);
        value = value.substr(prefix.size(), value.size() - prefix.size() - 1);
        // With HOME=/home/user, the value $HOME/Downloads leaves the rest /Downloads and gives
        // /home/user/Downloads. A bare $HOME gives the home folder itself.
        if (value.starts_with("$HOME")) {
            const std::string_view rest = value.substr(5);
            // Rejects a longer variable name such as $HOMEWORK/a, whose rest would be WORK/a, and
            // goes on with the next line.
            if (!rest.empty() && rest.front() != '/') continue;
            return home_dir().transform([&](auto home) { return std::filesystem::path(home.string() + std::string(rest)); });
        }
        if (value.starts_with('/')) return std::filesystem::path(value);
    }
    return std::unexpected(std::format("unknown path: {} is not set", name));
}

// The program's folder's sibling share/tovra.
PathResult resource_dir() {
    std::error_code error;
    // The link names the running executable: /opt/app/bin/program leads two levels up to /opt/app
    // and so to /opt/app/share/tovra.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(std::format("unknown path: {}", error.message()));
    return program.parent_path().parent_path() / "share" / "tovra";
}

}  // namespace

PathResult XdgDirectories::resolve(BaseDirectory directory) const {
    switch (directory) {
        case BaseDirectory::cache: return xdg_base_dir("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::config: return xdg_base_dir("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::data:
        case BaseDirectory::local_data: return xdg_base_dir("XDG_DATA_HOME", ".local/share");
        case BaseDirectory::document: return user_dir("XDG_DOCUMENTS_DIR");
        case BaseDirectory::download: return user_dir("XDG_DOWNLOAD_DIR");
        case BaseDirectory::app_config: return app_dir("XDG_CONFIG_HOME", ".config");
        case BaseDirectory::app_data:
        case BaseDirectory::app_local_data: return app_data_dir();
        case BaseDirectory::app_cache: return app_dir("XDG_CACHE_HOME", ".cache");
        case BaseDirectory::app_log: return app_log_dir();
        case BaseDirectory::home: return home_dir();
        case BaseDirectory::resource: return resource_dir();
    }
    return std::unexpected(std::string("unknown path"));
}

}  // namespace tovra::platform
