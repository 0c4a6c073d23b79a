#pragma once
// The fixed configuration of the desktop shell: the application's identity,
// the two windows that exist from start, the tray icon, and the origin the
// web views are allowed to show. Compiled in; nothing changes it at run time.

#include <array>
#include <optional>
#include <string_view>

namespace tovra::shell {

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    std::string_view page;  // a key of the embedded files, without the leading "/"
    Size size;
    std::optional<Size> min_size;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool shadow = true;
    bool visible = true;
    bool focus = true;      // asks for focus when first shown
    bool focusable = true;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool menu_bar = false;  // shows the application menu
};

struct TrayConfig {
    std::string_view id;
    std::string_view tooltip;
    bool menu_on_left_click = true;
};

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct PackageInfo {
    std::string_view name;
    SemanticVersion version;
    std::string_view description;
    std::string_view package_name;
    std::string_view authors;
};

struct AppConfig {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::array<WindowConfig, 2> windows;
    TrayConfig tray;
    PackageInfo package;
};

const AppConfig& app_config();

// The web views show only pages of this scheme and host; the embedded files
// are served under it.
inline constexpr std::string_view app_scheme = "tovra";
inline constexpr std::string_view app_origin = "tovra://localhost";

// True for URLs of the application's own origin: the scheme, the host and
// then nothing or a path. Anything else (other schemes, hosts, ports, user
// information) is foreign.
bool is_app_url(std::string_view url);

}  // namespace tovra::shell
