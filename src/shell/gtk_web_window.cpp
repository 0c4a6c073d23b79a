/*
 * Builds one GTK window around a WebKit view and carries out what the pages ask of it. The
 * toplevel is made first and the view only when it is needed: a window that starts visible gets it
 * in the constructor, a hidden one through ensure_page, which also loads the page. Page messages,
 * close requests and load events come in as signals and go on to the shared shell state, which
 * also holds the listeners and resources kept under the window's label. Once the toplevel is
 * destroyed, closed_ is set, and the queries then answer with empty values instead of touching the
 * widget. Sizes go into GTK in its logical pixels; the geometry queries for the pages answer in
 * physical ones.
 */
#include "shell/gtk_web_window.h"

#include <algorithm>
#include <format>

#include "platform/linux/gio_launcher.h"
#include "support/logging/logging.h"
#include "shell/app_icon.h"
#include "shell/gtk_shell_impl.h"
#include "shell/js_bridge.h"
#include "shell/png_image.h"
#include "shell/window_fit.h"

namespace tovra::shell {
namespace {

constexpr std::string_view log_target = "tovra_lib::shell";

// Gives the caller a reference to release, or null when the embedded PNG does not decode; the
// window then simply keeps the default icon.
GdkPixbuf* icon_pixbuf() {
    const auto image = decode_png(app_icon_png());
    return image ? pixbuf_of(*image) : nullptr;
}

}  // namespace

// Only a GtkApplicationWindow can show the application's menu bar, so other windows are plain
// toplevels tied to the application by hand. Either way the application keeps running while the
// window belongs to it. For a visible window the view is created here but nothing is loaded yet:
// load() has to follow.
WebWindow::WebWindow(GtkShell::Impl& shell, const WindowConfig& config) : shell_(shell), config_(config) {
    GtkWindow* window;
    if (config.menu_bar) {
        widget_ = gtk_application_window_new(shell.application);
        window = GTK_WINDOW(widget_);
        gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget_), TRUE);
    } else {
        widget_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        window = GTK_WINDOW(widget_);
        gtk_window_set_application(window, shell.application);
    }
    gtk_window_set_title(window, std::string(config.title).c_str());
    // The widget has no surface yet, so room() measures the primary monitor, or the first one if
    // none is primary, and takes nothing off for a frame.
    const Size size = fit_within(config.size, room());
    gtk_window_set_default_size(window, size.width, size.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    // A window that may not take focus at all must not claim it on appearing either, so both flags
    // have to be set.
    gtk_window_set_focus_on_map(window, config.focusable && config.focus);
    gtk_window_set_keep_above(window, config.always_on_top);
    always_on_top_ = config.always_on_top;
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    // A minimum that cannot be set does not stop the window from being made, so the status is
    // dropped.
    if (config.min_size) (void)set_min_size(config.min_size);
    if (GdkPixbuf* icon = icon_pixbuf()) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    // Without a compositing manager nothing shows through a window, and its
    // unpainted parts turn black: transparency is asked for only with one.
    GdkScreen* screen = gtk_widget_get_screen(widget_);
    transparent_ = config.transparent && gdk_screen_is_composited(screen);
    if (transparent_) {
        // The visual has to be chosen before the widget is realized, thus before anything below
        // shows it. App-paintable then keeps GTK from drawing its own background over the
        // transparent parts.
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget_, visual);
        gtk_widget_set_app_paintable(widget_, TRUE);
    }
    g_signal_connect(widget_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
    // A window that starts hidden gets its web view (a web process and its
    // page's start) once the start is over or when first needed, so that
    // its page does not compete with the one on screen.
    if (!config.visible) return;
    // The view goes in before the window is shown, so the window never appears without its content
    // widget.
    create_view();
    if (config.focus && config.focusable)
        gtk_window_present(window);
    else
        gtk_widget_show(widget_);
}

// Makes up for the view a hidden window was not given at construction. Harmless to call
// repeatedly: an existing view is left alone, with no reload, and a closed window gets no new one.
void WebWindow::ensure_page() {
    if (closed_ || view_) return;
    create_view();
    load();
}

// Everything the page relies on from its first line (scripts, message handlers, policies) is put
// in place here, before load() can start a document. Must run once per window; ensure_page checks
// view_ for that.
void WebWindow::create_view() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const auto add_script = [content](const std::string& source) {
        WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    };
    // Injected at document start and only into the top frame, so the bridge exists before the
    // page's own scripts run and embedded frames do not get it. The label is built in, so each
    // window has a bridge script of its own.
    add_script(bridge_script(config_.label));
    const std::string signal = std::format("script-message-with-reply-received::{}", bridge_handler_name);
    // Connected before the handler is registered, so that no message can arrive while nobody
    // listens. The handler name is the signal's detail, which keeps this callback from seeing
    // messages meant for another handler.
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(bridge_handler_name).c_str(), nullptr);
    // Only the main window's page reports the end of the start. Its handler takes messages without
    // a reply, hence the other signal and registration call.
    if (config_.label == "main") {
        add_script(start_observer_script());
        const std::string started = std::format("script-message-received::{}", start_handler_name);
        g_signal_connect(content, started.c_str(), G_CALLBACK(on_start_message), this);
        webkit_user_content_manager_register_script_message_handler(content, std::string(start_handler_name).c_str());
    }

    // The pages play the dictation sounds when a shortcut or the tray starts
    // or stops a recording, with no click of their own; WebKit's default
    // (autoplay only without sound) would refuse every such play(). The view
    // shows nothing but the application's own pages.
    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
    // WebKit accepts these properties only while the view is constructed; they cannot be set
    // afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context,
                                         "user-content-manager", content, "website-policies", policies,
                                         "is-controlled-by-automation", shell_.automation, nullptr));
    // The view holds its own references to both by now.
    g_object_unref(policies);
    g_object_unref(content);
    if (transparent_) {
        // Alpha 0: the view paints no backdrop, and what the page leaves unpainted shows the
        // desktop.
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // The container takes over the new view's floating reference, so view_ is a borrowed pointer
    // and the view is destroyed together with the window.
    gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
}

// Without a view this does nothing; ensure_page loads the page of a hidden window later. A page
// settings.html becomes the origin followed by /settings.html, while index.html becomes the origin
// and a lone slash.
void WebWindow::load() {
    if (!view_) return;
    // The boot page is the origin's root, where the router starts at "/".
    const std::string_view page = config_.page == "index.html" ? std::string_view() : config_.page;
    webkit_web_view_load_uri(view_, std::format("{}/{}", app_origin, page).c_str());
}

// Fire and forget: with no callback given, the script's result and its errors are dropped. A
// window whose view does not exist yet ignores the script; it is not kept for later.
void WebWindow::evaluate(const std::string& script) {
    if (!view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

// Creates the page first if the window started hidden, so that it does not come up empty. Unlike
// set_focus, this does not ask for the window to be raised or focused.
Status WebWindow::show() {
    return request([this]() -> Status {
        ensure_page();
        gtk_widget_show(widget_);
        return {};
    });
}

// The view and its document live on while hidden, so a later show brings back the same page in the
// same state.
Status WebWindow::hide() {
    return request([this]() -> Status {
        gtk_widget_hide(widget_);
        return {};
    });
}

Status WebWindow::close() {
    // The same road as the window manager's close button: the close request
    // handler decides.
    return request([this]() -> Status {
        // GTK queues the delete event and returns, so success here means that closing was
        // requested, not that the window is gone. on_delete may still keep it.
        gtk_window_close(GTK_WINDOW(widget_));
        return {};
    });
}

Status WebWindow::unminimize() {
    return request([this]() -> Status {
        ensure_page();
        gtk_window_deiconify(GTK_WINDOW(widget_));
        return {};
    });
}

// The present accept-focus setting counts, not the configured one, so set_focusable(false) makes
// later calls fail. The check comes before ensure_page, so a refused call does not start a web
// process.
Status WebWindow::set_focus() {
    return request([this]() -> Status {
        if (!gtk_window_get_accept_focus(GTK_WINDOW(widget_))) return std::unexpected(std::string("window is not focusable"));
        ensure_page();
        gtk_window_present(GTK_WINDOW(widget_));
        return {};
    });
}

Status WebWindow::set_always_on_top(bool on) {
    return request([this, on]() -> Status {
        gtk_window_set_keep_above(GTK_WINDOW(widget_), on);
        // Staying above is a wish the window manager may ignore; the member holds what was last
        // asked for, not what was granted.
        always_on_top_ = on;
        return {};
    });
}

Status WebWindow::set_visible_on_all_workspaces(bool on) {
    return request([this, on]() -> Status {
        if (on)
            gtk_window_stick(GTK_WINDOW(widget_));
        else
            gtk_window_unstick(GTK_WINDOW(widget_));
        return {};
    });
}

// Focus on appearing follows the same switch, and the configuration's focus flag no longer counts:
// a focusable window configured without focus may take it on appearing after set_focusable(true).
Status WebWindow::set_focusable(bool focusable) {
    return request([this, focusable]() -> Status {
        gtk_window_set_accept_focus(GTK_WINDOW(widget_), focusable);
        gtk_window_set_focus_on_map(GTK_WINDOW(widget_), focusable);
        return {};
    });
}

// The largest content size, in logical pixels, that fits the work area of the window's monitor
// (the screen without panels) together with the frame. With a work area of 1920x1040, outer
// extents of 810x640 and a content size of 800x600, the frame is 10x40 and the room 1910x1000.
// Without a monitor the result is an empty Size.
Size WebWindow::room() const {
    GdkDisplay* display = gtk_widget_get_display(widget_);
    GdkWindow* surface = gtk_widget_get_window(widget_);
    GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface)
                                  : gdk_display_get_primary_monitor(display);
    // A display may have no primary monitor, so the first one stands in.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {};
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    Size frame{};
    // Before the window is mapped it has no frame to measure, and the whole work area counts as
    // room.
    if (surface && gtk_widget_get_mapped(widget_)) {
        GdkRectangle extents{};
        gdk_window_get_frame_extents(surface, &extents);
        int width = 0;
        int height = 0;
        gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
        // Held at zero or more, so that extents smaller than the reported content size cannot make
        // the room larger than the work area.
        frame = {std::max(0, extents.width - width), std::max(0, extents.height - height)};
    }
    return {work.width - frame.width, work.height - frame.height};
}

Status WebWindow::set_size(Size size) {
    return request([this, size]() -> Status {
        const Size fitted = fit_within(size, room());
        gtk_window_resize(GTK_WINDOW(widget_), fitted.width, fitted.height);
        return {};
    });
}

// The minimum is fitted to the screen as well; otherwise the user could never shrink the window
// until it fits. With no size given, the call passes no hint flags, which lifts an earlier
// minimum.
Status WebWindow::set_min_size(std::optional<Size> size) {
    return request([this, size]() -> Status {
        GdkGeometry geometry{};
        if (size) {
            const Size fitted = fit_within(*size, room());
            geometry.min_width = fitted.width;
            geometry.min_height = fitted.height;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(widget_), nullptr, &geometry,
                                      size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
        return {};
    });
}

// The settings object belongs to the screen, not to this window, so the change reaches the
// application's other windows there too.
Status WebWindow::set_theme(std::optional<std::string> theme) {
    return request([this, theme]() -> Status {
        GtkSettings* settings = gtk_widget_get_settings(widget_);
        if (!settings) return std::unexpected(std::string("no toolkit settings"));
        // What the desktop said before the pages said anything, for none.
        static const gboolean desktop_prefers_dark = [settings] {
            gboolean dark = FALSE;
            g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
            return dark;
        }();
        // Any name other than dark counts as light. The desktop's value was read once, in the
        // first call and before the first write below, so later calls without a theme return to it
        // and not to a page's earlier choice.
        const gboolean dark = theme ? (*theme == "dark" ? TRUE : FALSE) : desktop_prefers_dark;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
        return {};
    });
}

Status WebWindow::apply_vibrancy(std::string_view) {
    return std::unexpected(std::string("window vibrancy is not available on this platform"));
}

// A window that cannot be resized is left as it is and the call still succeeds, in line with
// state(), which reports such a window as not maximizable.
Status WebWindow::toggle_maximize() {
    return request([this]() -> Status {
        GtkWindow* window = GTK_WINDOW(widget_);
        if (!gtk_window_get_resizable(window)) return {};
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return {};
    });
}

Status WebWindow::toggle_devtools() {
    return request([this]() -> Status {
        ensure_page();
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        // The inspector is available only while developer extras are on; they are switched on at
        // the first use and stay on.
        if (!webkit_settings_get_enable_developer_extras(settings))
            webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
        // The inspector has a web view of its own only while it is open, which tells the two
        // directions of the toggle apart.
        if (webkit_web_inspector_get_web_view(inspector))
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return {};
    });
}

WindowState WebWindow::state() const {
    if (closed_) return {};
    GtkWindow* window = GTK_WINDOW(widget_);
    GdkWindow* surface = gtk_widget_get_window(widget_);
    // The surface exists only once the window is realized; until then the fullscreen and minimized
    // flags read as false.
    const GdkWindowState flags = surface ? gdk_window_get_state(surface) : GdkWindowState{};
    // GTK has no switches of their own for the maximize and minimize
    // buttons: maximizing follows resizing, minimizing is always offered.
    return {.fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0,
            .minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0,
            .maximized = gtk_window_is_maximized(window) != FALSE,
            .decorated = gtk_window_get_decorated(window) != FALSE,
            .resizable = gtk_window_get_resizable(window) != FALSE,
            .maximizable = gtk_window_get_resizable(window) != FALSE,
            .minimizable = true,
            .closable = gtk_window_get_deletable(window) != FALSE,
            .enabled = gtk_widget_get_sensitive(widget_) != FALSE};
}

// GTK has two ways to be dark, the preference flag and a dark theme chosen by name, and either is
// enough. Adwaita-dark and Adwaita:dark count as dark even with the flag off; plain Adwaita
// follows the flag. A closed window gives no answer.
std::optional<std::string> WebWindow::theme() const {
    GtkSettings* settings = closed_ ? nullptr : gtk_widget_get_settings(widget_);
    if (!settings) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    const std::string theme_name = name ? name : "";
    // g_object_get hands out a copy of the string, which is ours to free.
    g_free(name);
    const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
    return std::string(dark ? "dark" : "light");
}

namespace {

// GTK measures in logical pixels and the pages are given physical ones: 800 at scale 2 becomes
// 1600.
int physical(int logical, int scale) { return logical * scale; }

// Both rectangles are scaled by the monitor's own factor: at scale 2, a work area that starts 27
// below the top is reported at 54. A monitor without a model name is passed on without a name.
Monitor monitor_of(GdkMonitor* monitor) {
    GdkRectangle area{};
    GdkRectangle work{};
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return {.name = model ? std::optional<std::string>(model) : std::nullopt,
            .position = {physical(area.x, scale), physical(area.y, scale)},
            .size = {physical(area.width, scale), physical(area.height, scale)},
            .work_position = {physical(work.x, scale), physical(work.y, scale)},
            .work_size = {physical(work.width, scale), physical(work.height, scale)},
            .scale_factor = static_cast<double>(scale)};
}

}  // namespace

Size WebWindow::inner_size() const {
    int width = 0;
    int height = 0;
    if (!closed_) gtk_window_get_size(GTK_WINDOW(widget_), &width, &height);
    // A closed window reports 0x0, and the fixed scale of 1 spares a call on the destroyed widget.
    const int scale = closed_ ? 1 : gtk_widget_get_scale_factor(widget_);
    return {physical(width, scale), physical(height, scale)};
}

// Includes the window manager's frame. Before the window is realized there is no frame to ask
// about, so the content size stands in; for a closed window that gives 0x0.
Size WebWindow::outer_size() const {
    GdkWindow* surface = closed_ ? nullptr : gtk_widget_get_window(widget_);
    if (!surface) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(frame.width, scale), physical(frame.height, scale)};
}

// The content's corner on the screen, whereas outer_position gives the frame's. With the frame at
// (100, 50) and a title bar 30 high above the content, this is (100, 80), or (200, 160) at scale
// 2. Without a surface the position is empty.
Position WebWindow::inner_position() const {
    GdkWindow* surface = closed_ ? nullptr : gtk_widget_get_window(widget_);
    if (!surface) return {};
    int x = 0;
    int y = 0;
    gdk_window_get_origin(surface, &x, &y);
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(x, scale), physical(y, scale)};
}

Position WebWindow::outer_position() const {
    GdkWindow* surface = closed_ ? nullptr : gtk_widget_get_window(widget_);
    if (!surface) return {};
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(frame.x, scale), physical(frame.y, scale)};
}

// Relative to the window, not to the screen: a menu bar 25 high moves the view to y = 25, reported
// as 50 at scale 2. Empty until the view has been created.
Position WebWindow::webview_position() const {
    if (closed_ || !view_) return {};
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(allocation.x, scale), physical(allocation.y, scale)};
}

Size WebWindow::webview_size() const {
    if (closed_ || !view_) return {};
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(allocation.width, scale), physical(allocation.height, scale)};
}

std::vector<Monitor> WebWindow::monitors() const {
    std::vector<Monitor> list;
    if (closed_) return list;
    GdkDisplay* display = gtk_widget_get_display(widget_);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
        if (GdkMonitor* monitor = gdk_display_get_monitor(display, i)) list.push_back(monitor_of(monitor));
    return list;
}

// Needs a surface, so a window that was never realized has no current monitor, even though room()
// would assume one for it.
std::optional<Monitor> WebWindow::current_monitor() const {
    GdkWindow* surface = closed_ ? nullptr : gtk_widget_get_window(widget_);
    if (!surface) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget_), surface);
    return monitor ? std::optional(monitor_of(monitor)) : std::nullopt;
}

// Reports no monitor when the display names none as primary; there is no fallback to the first one
// as in room().
std::optional<Monitor> WebWindow::primary_monitor() const {
    if (closed_) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(widget_));
    return monitor ? std::optional(monitor_of(monitor)) : std::nullopt;
}

Position WebWindow::cursor_position() const {
    if (closed_) return {};
    GdkDisplay* display = gtk_widget_get_display(widget_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return {};
    GdkScreen* screen = nullptr;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    // The pointer's place is scaled by this window's factor, the same one its own positions use,
    // so the two can be compared.
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(x, scale), physical(y, scale)};
}

// TRUE stops GTK and keeps the window; FALSE lets it destroy the window, which leads to
// on_destroy. With no handler set, the window closes.
gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    const auto& handler = window->shell_.handlers.close_requested;
    return handler && handler(window->label()) ? TRUE : FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    // Must come first: a response decision is not a navigation decision, so the cast below would
    // not hold for it. FALSE leaves it to WebKit's default.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
    // Only navigation in place passes. A request for a new window is refused even for the
    // application's own pages, since its decision type differs.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_url(target)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Pages never leave the application's origin and open no windows. A link
    // the user clicked to the web or a mail address opens in the system's
    // own application instead.
    const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                         webkit_navigation_action_is_user_gesture(action);
    if (clicked && (target.starts_with("https://") || target.starts_with("http://") || target.starts_with("mailto:")))
        (void)platform::GioLauncher().open_uri(std::string(target));
    else
        logging::log_warn(log_target, "[Window] navigation refused: {}", target);
    // An explicit refusal, with TRUE to say the matter is settled; returning FALSE would hand it
    // to WebKit's default, which may load the page.
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    // A closed window is gone for good: it no longer answers to its label.
    auto* window = static_cast<WebWindow*>(self);
    // Set before the cleanup, so that anything the cleanup reaches already sees the window as
    // closed and keeps off the widget.
    window->closed_ = true;
    window->shell_.listeners.clear(window->label());
    window->shell_.resources.close_all(window->label());
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document starts without listeners, and what the page before it
    // made is freed.
    auto* window = static_cast<WebWindow*>(self);
    // Committed is the moment the new document replaces the old. Clearing when loading starts
    // would strip a page that is still live, and clearing at the finish would remove listeners the
    // new page registered while it loaded.
    if (event == WEBKIT_LOAD_COMMITTED) {
        window->shell_.listeners.clear(window->label());
        window->shell_.resources.close_all(window->label());
    }
    // Other windows' pages have no say in when the start is over.
    if (event == WEBKIT_LOAD_FINISHED && window->label() == "main") window->shell_.settle_start_later();
}

// The message's content does not matter; its arrival alone is the signal.
void WebWindow::on_start_message(WebKitUserContentManager*, gpointer, gpointer self) {
    static_cast<WebWindow*>(self)->shell_.start_settled();
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->shell_.handle_message(*window, value, reply);
    // TRUE tells WebKit that the message is taken care of; the page's answer travels through
    // reply, which handle_message was given.
    return TRUE;
}

}  // namespace tovra::shell
