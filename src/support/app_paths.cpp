#include "support/app_paths.h"

#include <cstdlib>

namespace tovra {
namespace {

// XDG asks for absolute paths; a relative value is ignored like an unset one.
std::expected<std::filesystem::path, std::string> base_dir(const char* variable, const char* home_suffix) {
    if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / home_suffix;
    return std::unexpected(std::string("unknown path"));
}

}  // namespace

std::expected<std::filesystem::path, std::string> app_data_dir() {
    return base_dir("XDG_DATA_HOME", ".local/share").transform([](auto base) { return base / bundle_identifier; });
}

std::expected<std::filesystem::path, std::string> app_log_dir() {
    return base_dir("XDG_STATE_HOME", ".local/state").transform([](auto base) {
        return base / bundle_identifier / "logs";
    });
}

std::filesystem::path temp_dir() {
    if (const char* value = std::getenv("TMPDIR"); value && *value) return std::filesystem::path(value);
    return "/tmp";
}

}  // namespace tovra
