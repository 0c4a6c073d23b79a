#pragma once
// What the application sees of the desktop shell: its windows by label,
// events to the web views, the application menu, and the end of the event
// loop. The GTK shell implements it; tests use a fake.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_config.h"
#include "shell/menu.h"

namespace tovra::shell {

using Status = std::expected<void, std::string>;

struct Position {
    int x = 0;
    int y = 0;
    bool operator==(const Position&) const = default;
};

// A display, in physical pixels on the desktop.
struct Monitor {
    std::optional<std::string> name;
    Position position;
    Size size;
    Position work_position;
    Size work_size;
    double scale_factor = 1;
    bool operator==(const Monitor&) const = default;
};

// What the window manager and the configuration say of a window.
struct WindowState {
    bool fullscreen = false;
    bool minimized = false;
    bool maximized = false;
    bool decorated = true;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool enabled = true;
};

// Window requests. Requests may be sent from any thread; from another thread
// than the main one they are queued to it and reported as done.
class Window {
public:
    virtual ~Window() = default;

    virtual std::string_view label() const = 0;

    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status close() = 0;
    virtual Status unminimize() = 0;
    virtual Status set_focus() = 0;
    virtual Status set_always_on_top(bool on) = 0;
    virtual Status set_visible_on_all_workspaces(bool on) = 0;
    virtual Status set_focusable(bool focusable) = 0;
    // Sizes are kept within the work area of the window's monitor.
    virtual Status set_size(Size size) = 0;
    virtual Status set_min_size(std::optional<Size> size) = 0;
    // "light" or "dark" for the parts the toolkit draws (the menu bar); none
    // follows the desktop. It holds for every window of the application.
    virtual Status set_theme(std::optional<std::string> theme) = 0;
    // The translucent window background; a platform without it fails.
    virtual Status apply_vibrancy(std::string_view material) = 0;
    // Maximizes a resizable window, or restores a maximized one.
    virtual Status toggle_maximize() = 0;
    // Opens the web view's inspector, or closes it when open.
    virtual Status toggle_devtools() = 0;

    // Queries answer on the main thread only.
    virtual bool is_visible() const = 0;
    virtual bool is_focused() const = 0;
    virtual bool is_always_on_top() const = 0;
    virtual std::string title() const = 0;
    virtual WindowState state() const = 0;
    // "light" or "dark"; nothing when the desktop does not say.
    virtual std::optional<std::string> theme() const = 0;

    // Geometry in physical pixels (logical size times the scale factor),
    // positions on the desktop.
    virtual double scale_factor() const = 0;
    virtual Size inner_size() const = 0;
    virtual Size outer_size() const = 0;
    virtual Position inner_position() const = 0;
    virtual Position outer_position() const = 0;
    // The web view inside the window, its position relative to the window.
    virtual Position webview_position() const = 0;
    virtual Size webview_size() const = 0;

    // The displays of the window's screen.
    virtual std::vector<Monitor> monitors() const = 0;
    virtual std::optional<Monitor> current_monitor() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual Position cursor_position() const = 0;
};

class Host {
public:
    virtual ~Host() = default;

    virtual const AppConfig& config() const = 0;

    // The window with this label, or null.
    virtual Window* window(std::string_view label) = 0;
    virtual std::vector<std::string> window_labels() const = 0;

    // Events to the web views, from any thread. The payload is JSON text.
    virtual void emit(std::string_view event, std::string payload_json) = 0;
    virtual void emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;

    // Installs the menu as the application menu (main thread).
    virtual Status set_app_menu(const Menu& menu) = 0;

    // Runs the function on the main thread, soon.
    virtual void run_on_main(std::function<void()> function) = 0;

    // Ends the event loop; the process exits with the code.
    virtual void exit(int code) = 0;
};

}  // namespace tovra::shell
