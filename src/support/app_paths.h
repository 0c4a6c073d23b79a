#pragma once
// Where the application keeps its files, following the XDG base directories
// and joined with the bundle identifier, as the desktop conventions ask.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovra {

inline constexpr std::string_view bundle_identifier = "com.tovra.app";

// The XDG base directory in the variable when it holds an absolute path,
// else the suffix under $HOME ("unknown path" when HOME is not usable).
std::expected<std::filesystem::path, std::string> xdg_base_dir(const char* variable, const char* home_suffix);

// $XDG_DATA_HOME/com.tovra.app, else ~/.local/share/com.tovra.app.
// Error "unknown path" when neither the variable nor HOME is usable.
std::expected<std::filesystem::path, std::string> app_data_dir();

// $XDG_CONFIG_HOME/com.tovra.app, else ~/.config/com.tovra.app.
std::expected<std::filesystem::path, std::string> app_config_dir();

// $XDG_CACHE_HOME/com.tovra.app, else ~/.cache/com.tovra.app.
std::expected<std::filesystem::path, std::string> app_cache_dir();

// $XDG_STATE_HOME/com.tovra.app, else ~/.local/state/com.tovra.app.
std::expected<std::filesystem::path, std::string> app_state_dir();

// app_state_dir()/logs.
std::expected<std::filesystem::path, std::string> app_log_dir();

// The user's configuration folder (not the application's own):
// $XDG_CONFIG_HOME, else ~/.config. Error "unknown path" as above.
std::expected<std::filesystem::path, std::string> user_config_dir();

// The system temporary folder: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_dir();

// A folder only this user can reach, for sockets, locks and the crash log:
// $XDG_RUNTIME_DIR when set to an absolute path, else "com.tovra.app-<uid>"
// in the temporary folder, created 0700 and accepted only when it is a real
// folder (not a link) owned by this user that no one else can enter. A
// folder planted there by someone else is an error, never used.
std::expected<std::filesystem::path, std::string> app_runtime_dir();

}  // namespace tovra
