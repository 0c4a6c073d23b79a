/*
 * Works out per-user folders from environment variables, reading them afresh on each call. The XDG
 * folders share one lookup, whose error passes unchanged through transform into the caller's
 * result. Paths are built without being created or checked, except for the runtime folder's
 * fallback, which is made and verified before it is returned.
 */
#include "support/app_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <format>

namespace tovra {
// XDG asks for absolute paths; a relative value is ignored like an unset one.
std::expected<std::filesystem::path, std::string> xdg_base_dir(const char* variable, const char* home_suffix) {
    // Looking at the first character also rejects an empty value. With XDG_DATA_HOME=data and
    // HOME=/home/u, the result is /home/u/.local/share.
    if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / home_suffix;
    return std::unexpected(std::string("unknown path"));
}

std::expected<std::filesystem::path, std::string> app_data_dir() {
    return xdg_base_dir("XDG_DATA_HOME", ".local/share").transform([](auto base) { return base / bundle_identifier; });
}

std::expected<std::filesystem::path, std::string> app_config_dir() {
    return xdg_base_dir("XDG_CONFIG_HOME", ".config").transform([](auto base) { return base / bundle_identifier; });
}

std::expected<std::filesystem::path, std::string> app_cache_dir() {
    return xdg_base_dir("XDG_CACHE_HOME", ".cache").transform([](auto base) { return base / bundle_identifier; });
}

std::expected<std::filesystem::path, std::string> app_state_dir() {
    return xdg_base_dir("XDG_STATE_HOME", ".local/state").transform([](auto base) { return base / bundle_identifier; });
}

std::expected<std::filesystem::path, std::string> app_log_dir() {
    return app_state_dir().transform([](auto state) { return state / "logs"; });
}

std::expected<std::filesystem::path, std::string> user_config_dir() { return xdg_base_dir("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path temp_dir() {
    if (const char* value = std::getenv("TMPDIR"); value && *value) return std::filesystem::path(value);
    return "/tmp";
}

std::expected<std::filesystem::path, std::string> app_runtime_dir() {
    // Returned without the bundle identifier appended, so names placed in it share the folder with
    // other programs.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return std::filesystem::path(runtime);
    // The user id keeps apart users who share one temporary folder.
    const auto folder = temp_dir() / std::format("{}-{}", bundle_identifier, ::getuid());
    // EEXIST may mean a folder from an earlier run, but also a file or a link; the open below
    // refuses those two.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(std::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
    // Checked through a descriptor opened without following a link, so the
    // folder checked is the folder used.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::format("cannot open {}: {}", folder.string(), std::strerror(errno)));
    struct stat info{};
    const bool checked = ::fstat(fd, &info) == 0;
    ::close(fd);
    // The mode given to mkdir does not change a folder that already existed, so it is tested here:
    // 0700 & 077 is 0 and passes, while 0750 leaves 050 and is refused.
    if (!checked || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        return std::unexpected(std::format("{} is not a private folder of this user", folder.string()));
    return folder;
}

}  // namespace tovra
