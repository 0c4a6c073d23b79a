/*
 * Supplies the shell's constants from a single immutable object and decides by text comparison
 * whether a URL belongs to the application. The text fields are views of string literals, so
 * copies of them stay valid for the whole run.
 */
#include "shell/app_config.h"

namespace tovra::shell {

const AppConfig& app_config() {
    // Members left out take the defaults of their struct: the overlay gets no menu bar, and both
    // windows have a shadow. Designated initializers must keep the order in which the members are
    // declared.
    static const AppConfig config{
        .product_name = "Tovra",
        .version = "1.0.0",
        .identifier = "com.tovra.app",
        .windows = {{
            {
                .label = "main",
                .title = "Tovra",
                .page = "index.html",
                .size = {500, 720},
                .min_size = Size{460, 700},
                .resizable = true,
                .decorations = true,
                .transparent = true,
                .visible = true,
                .focus = true,
                .focusable = true,
                .menu_bar = true,
            },
            {
                .label = "overlay",
                .title = "Tovra Overlay",
                .page = "index.html",
                .size = {240, 80},
                .min_size = std::nullopt,
                .resizable = false,
                .decorations = false,
                .transparent = true,
                .visible = false,
                .focus = true,
                .focusable = false,
                .always_on_top = true,
                .skip_taskbar = true,
            },
        }},
        .tray = {.id = "tovra-tray", .tooltip = "Tovra \u2014 Ready", .menu_on_left_click = true},
        .package = {
            .name = "Tovra",
            .version = {1, 0, 0},
            .description = "Mac-only local-first voice typing powered by whisper.cpp",
            .package_name = "tovra",
            .authors = "The Tovra developers",
        },
    };
    return config;
}

bool is_app_url(std::string_view url) {
    if (!url.starts_with(app_origin)) return false;
    const std::string_view rest = url.substr(app_origin.size());
    return rest.empty() || rest.front() == '/';
}

}  // namespace tovra::shell
