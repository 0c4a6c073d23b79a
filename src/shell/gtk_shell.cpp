#include "shell/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <format>
#include <map>
#include <optional>
#include <thread>

#include "core/logging/logging.h"
#include "core/logging/panic.h"
#include "platform/linux/child_processes.h"
#include "platform/linux/gio_launcher.h"
#include "platform/linux/libnotify_notifications.h"
#include "platform/linux/uname_os_info.h"
#include "platform/linux/xdg_directories.h"
#include "shell/app_icon.h"
#include "shell/gtk_dialogs.h"
#include "shell/gtk_system_clipboard.h"
#include "shell/js_bridge.h"
#include "shell/main_loop.h"
#include "shell/plugins.h"
#include "shell/plugins/clipboard_manager_plugin.h"
#include "shell/plugins/dialog_plugin.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/global_shortcut_plugin.h"
#include "shell/plugins/image_plugin.h"
#include "shell/plugins/menu_plugin.h"
#include "shell/plugins/notification_plugin.h"
#include "shell/plugins/opener_plugin.h"
#include "shell/plugins/os_plugin.h"
#include "shell/plugins/path_plugin.h"
#include "shell/plugins/resources_plugin.h"
#include "shell/plugins/tray_plugin.h"
#include "shell/plugins/webview_plugin.h"
#include "shell/plugins/window_plugin.h"
#include "shell/tray.h"
#include "support/app_paths.h"
#include "support/json/writer.h"

namespace tovra::shell {
namespace {

constexpr std::string_view log_target = "tovra_lib::shell";
// Set to 1 by the end-to-end harness alone; WebKit automation stays off
// otherwise.
constexpr const char* automation_variable = "TOVRA_E2E_ALLOW_AUTOMATION";

std::thread::id main_thread;

bool on_main_thread() { return std::this_thread::get_id() == main_thread; }

}  // namespace

// Queues the function to the main loop.
void post_to_main(std::function<void()> function) {
    auto* boxed = new std::function<void()>(std::move(function));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

namespace {

GdkPixbuf* icon_pixbuf() {
    const auto png = app_icon_png();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr))
        pixbuf = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    return pixbuf;
}

// The path of a URL of the application's origin (query and fragment cut).
std::string_view url_path(std::string_view url) {
    std::string_view rest = url.substr(std::min(url.size(), app_origin.size()));
    rest = rest.substr(0, rest.find_first_of("?#"));
    return rest;
}

}  // namespace

class WebWindow;

struct GtkShell::Impl {
    Context context;
    ShellHandlers handlers;
    GtkApplication* application = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool automation = false;
    std::vector<std::unique_ptr<WebWindow>> windows;
    std::unique_ptr<TrayIcon> tray;
    // Everything the pages made (menus, images, trays, open files), by the
    // window that made it.
    ResourceTable resources;
    // The tray, menu and image plug-ins' view of it.
    std::shared_ptr<TrayResources> tray_resources;
    EventListeners listeners;
    PluginRegistry plugins;
    GtkSystemClipboard clipboard{post_to_main};
    GtkShell* host = nullptr;
    int listen_fd = -1;
    bool activated = false;
    int exit_code = 0;
    GMenu* menubar = nullptr;
    std::vector<std::string> menu_actions;
    std::map<std::string, std::string> menu_ids;  // action name -> item id

    WebWindow* find(std::string_view label);
    void create_web_context();
    void create_windows();
    void handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver(std::string_view label, std::string_view event, const std::string& payload);
    void watch_second_launches();
    void end_web_processes();
};

// One configured window: a GTK window holding a web view of the shared
// context, with the page's bridge and the navigation policy.
class WebWindow final : public Window {
public:
    WebWindow(GtkShell::Impl& shell, const WindowConfig& config);
    ~WebWindow() override = default;

    std::string_view label() const override { return config_.label; }
    Status show() override;
    Status hide() override;
    Status close() override;
    Status unminimize() override;
    Status set_focus() override;
    Status set_always_on_top(bool on) override;
    Status set_visible_on_all_workspaces(bool on) override;
    Status set_focusable(bool focusable) override;
    Status set_size(Size size) override;
    Status set_min_size(std::optional<Size> size) override;
    Status apply_vibrancy(std::string_view material) override;
    Status toggle_maximize() override;
    Status toggle_devtools() override;
    bool is_visible() const override { return !closed_ && gtk_widget_get_visible(widget_); }
    bool is_focused() const override { return !closed_ && gtk_window_is_active(GTK_WINDOW(widget_)); }
    bool is_always_on_top() const override { return always_on_top_; }
    std::string title() const override { return closed_ ? std::string() : gtk_window_get_title(GTK_WINDOW(widget_)); }
    WindowState state() const override;
    std::optional<std::string> theme() const override;
    double scale_factor() const override { return closed_ ? 1 : gtk_widget_get_scale_factor(widget_); }
    Size inner_size() const override;
    Size outer_size() const override;
    Position inner_position() const override;
    Position outer_position() const override;
    Position webview_position() const override;
    Size webview_size() const override;
    std::vector<Monitor> monitors() const override;
    std::optional<Monitor> current_monitor() const override;
    std::optional<Monitor> primary_monitor() const override;
    Position cursor_position() const override;

    WebKitWebView* view() const { return view_; }
    bool closed() const { return closed_; }
    void load();
    // Gone for good, with its web view; the end of the process only.
    void destroy() {
        if (!closed_) gtk_widget_destroy(widget_);
    }
    void evaluate(const std::string& script);

private:
    // Runs a window request on the main thread: now when called there,
    // queued otherwise (and reported as done).
    template <class F>
    Status request(F&& action) {
        if (on_main_thread()) {
            if (closed_) return std::unexpected(std::string("window is closed"));
            return action();
        }
        post_to_main([this, action = std::forward<F>(action)]() mutable {
            if (!closed_) (void)action();
        });
        return {};
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

    GtkShell::Impl& shell_;
    const WindowConfig& config_;
    GtkWidget* widget_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool always_on_top_ = false;
    bool closed_ = false;
};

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
    gtk_window_set_default_size(window, config.size.width, config.size.height);
    gtk_window_set_resizable(window, config.resizable);
    gtk_window_set_decorated(window, config.decorations);
    gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
    gtk_window_set_accept_focus(window, config.focusable);
    gtk_window_set_focus_on_map(window, config.focusable && config.focus);
    gtk_window_set_keep_above(window, config.always_on_top);
    always_on_top_ = config.always_on_top;
    if (config.visible_on_all_workspaces) gtk_window_stick(window);
    if (config.min_size) (void)set_min_size(config.min_size);
    if (GdkPixbuf* icon = icon_pixbuf()) {
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    // Without a compositing manager nothing shows through a window, and its
    // unpainted parts turn black: transparency is asked for only with one.
    GdkScreen* screen = gtk_widget_get_screen(widget_);
    const bool transparent = config.transparent && gdk_screen_is_composited(screen);
    if (transparent) {
        if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget_, visual);
        gtk_widget_set_app_paintable(widget_, TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(config.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = std::format("script-message-with-reply-received::{}", bridge_handler_name);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(bridge_handler_name).c_str(), nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", shell.automation, nullptr));
    g_object_unref(content);
    if (transparent) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(widget_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(widget_, "destroy", G_CALLBACK(on_destroy), this);
    gtk_container_add(GTK_CONTAINER(widget_), GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    if (config.visible) {
        if (config.focus && config.focusable)
            gtk_window_present(window);
        else
            gtk_widget_show(widget_);
    }
}

void WebWindow::load() {
    // The boot page is the origin's root, where the router starts at "/".
    const std::string_view page = config_.page == "index.html" ? std::string_view() : config_.page;
    webkit_web_view_load_uri(view_, std::format("{}/{}", app_origin, page).c_str());
}

void WebWindow::evaluate(const std::string& script) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

Status WebWindow::show() {
    return request([this]() -> Status {
        gtk_widget_show(widget_);
        return {};
    });
}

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
        gtk_window_close(GTK_WINDOW(widget_));
        return {};
    });
}

Status WebWindow::unminimize() {
    return request([this]() -> Status {
        gtk_window_deiconify(GTK_WINDOW(widget_));
        return {};
    });
}

Status WebWindow::set_focus() {
    return request([this]() -> Status {
        if (!gtk_window_get_accept_focus(GTK_WINDOW(widget_))) return std::unexpected(std::string("window is not focusable"));
        gtk_window_present(GTK_WINDOW(widget_));
        return {};
    });
}

Status WebWindow::set_always_on_top(bool on) {
    return request([this, on]() -> Status {
        gtk_window_set_keep_above(GTK_WINDOW(widget_), on);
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

Status WebWindow::set_focusable(bool focusable) {
    return request([this, focusable]() -> Status {
        gtk_window_set_accept_focus(GTK_WINDOW(widget_), focusable);
        gtk_window_set_focus_on_map(GTK_WINDOW(widget_), focusable);
        return {};
    });
}

Status WebWindow::set_size(Size size) {
    return request([this, size]() -> Status {
        gtk_window_resize(GTK_WINDOW(widget_), size.width, size.height);
        return {};
    });
}

Status WebWindow::set_min_size(std::optional<Size> size) {
    return request([this, size]() -> Status {
        GdkGeometry geometry{};
        if (size) {
            geometry.min_width = size->width;
            geometry.min_height = size->height;
        }
        gtk_window_set_geometry_hints(GTK_WINDOW(widget_), nullptr, &geometry,
                                      size ? GDK_HINT_MIN_SIZE : GdkWindowHints{});
        return {};
    });
}

Status WebWindow::apply_vibrancy(std::string_view) {
    return std::unexpected(std::string("window vibrancy is not available on this platform"));
}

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
        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        if (!webkit_settings_get_enable_developer_extras(settings))
            webkit_settings_set_enable_developer_extras(settings, TRUE);
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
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

std::optional<std::string> WebWindow::theme() const {
    GtkSettings* settings = closed_ ? nullptr : gtk_widget_get_settings(widget_);
    if (!settings) return std::nullopt;
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    const std::string theme_name = name ? name : "";
    g_free(name);
    const bool dark = prefer_dark || theme_name.ends_with("-dark") || theme_name.ends_with(":dark");
    return std::string(dark ? "dark" : "light");
}

namespace {

int physical(int logical, int scale) { return logical * scale; }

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
    const int scale = closed_ ? 1 : gtk_widget_get_scale_factor(widget_);
    return {physical(width, scale), physical(height, scale)};
}

Size WebWindow::outer_size() const {
    GdkWindow* surface = closed_ ? nullptr : gtk_widget_get_window(widget_);
    if (!surface) return inner_size();
    GdkRectangle frame{};
    gdk_window_get_frame_extents(surface, &frame);
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(frame.width, scale), physical(frame.height, scale)};
}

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

Position WebWindow::webview_position() const {
    if (closed_) return {};
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(allocation.x, scale), physical(allocation.y, scale)};
}

Size WebWindow::webview_size() const {
    if (closed_) return {};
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

std::optional<Monitor> WebWindow::current_monitor() const {
    GdkWindow* surface = closed_ ? nullptr : gtk_widget_get_window(widget_);
    if (!surface) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget_), surface);
    return monitor ? std::optional(monitor_of(monitor)) : std::nullopt;
}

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
    const int scale = gtk_widget_get_scale_factor(widget_);
    return {physical(x, scale), physical(y, scale)};
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    const auto& handler = window->shell_.handlers.close_requested;
    return handler && handler(window->label()) ? TRUE : FALSE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string_view target = uri ? uri : "";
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
        g_app_info_launch_default_for_uri(std::string(target).c_str(), nullptr, nullptr);
    else
        logging::log_warn(log_target, "[Window] navigation refused: {}", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer self) {
    // A closed window is gone for good: it no longer answers to its label.
    auto* window = static_cast<WebWindow*>(self);
    window->closed_ = true;
    window->shell_.listeners.clear(window->label());
    window->shell_.resources.close_all(window->label());
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    // A new document starts without listeners, and what the page before it
    // made is freed.
    if (event == WEBKIT_LOAD_COMMITTED) {
        auto* window = static_cast<WebWindow*>(self);
        window->shell_.listeners.clear(window->label());
        window->shell_.resources.close_all(window->label());
    }
}

gboolean WebWindow::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer self) {
    auto* window = static_cast<WebWindow*>(self);
    window->shell_.handle_message(*window, value, reply);
    return TRUE;
}

WebWindow* GtkShell::Impl::find(std::string_view label) {
    for (auto& window : windows)
        if (!window->closed() && window->label() == label) return window.get();
    return nullptr;
}

void GtkShell::Impl::create_web_context() {
    // One persistent store for every window, under the application's own
    // data and cache folders.
    const auto data = app_data_dir();
    const std::string data_dir = data ? (*data / "webview").string() : std::string();
    const char* cache_home = std::getenv("XDG_CACHE_HOME");
    const std::string cache_dir =
        (cache_home && *cache_home ? std::filesystem::path(cache_home)
                                   : std::filesystem::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") / ".cache") /
        std::string(context.config->identifier) / "webview";
    WebKitWebsiteDataManager* manager =
        data ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                               cache_dir.c_str(), nullptr)
             : webkit_website_data_manager_new_ephemeral();
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The web processes run inside bubblewrap's sandbox. Where bubblewrap
    // cannot work (in the build environment's chroot "/" is no mount point,
    // so it cannot set up its mount namespace) WebKit's own switch
    // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 turns it off; scripts/run
    // and the end-to-end tests set it only where bubblewrap fails.
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);

    webkit_web_context_register_uri_scheme(
        web_context, std::string(app_scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
            auto* impl = static_cast<Impl*>(self);
            const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
            AssetResponse answer;
            if (is_app_url(uri)) {
                answer = serve_asset(impl->context.assets, url_path(uri));
            } else {
                answer.status = 404;
                answer.content_type = "text/plain";
            }
            GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
            WebKitURISchemeResponse* response =
                webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
            webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
            webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
            for (const auto& [name, value] : answer.headers)
                soup_message_headers_append(headers, name.c_str(), value.c_str());
            webkit_uri_scheme_response_set_http_headers(response, headers);
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(stream);
            g_bytes_unref(bytes);
        },
        this, nullptr);
    // Secure, so the pages count as a secure context; CORS-enabled, so
    // module scripts load from it.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());

    // Automation hands the whole page to whoever reaches the inspector
    // server, so only the end-to-end harness turns it on.
    const char* allowed = std::getenv(automation_variable);
    const bool automation_allowed = allowed != nullptr && std::string_view(allowed) == "1";
    automation = automation_allowed && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    webkit_web_context_set_automation_allowed(web_context, automation_allowed ? TRUE : FALSE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, std::string(impl->context.config->product_name).c_str());
                         webkit_application_info_set_version(info, 1, 0, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer owner) -> WebKitWebView* {
                                              WebWindow* main = static_cast<Impl*>(owner)->find("main");
                                              return main ? main->view() : nullptr;
                                          }),
                                          impl);
                     }),
                     this);
}

void GtkShell::Impl::create_windows() {
    for (const WindowConfig& config : context.config->windows) windows.push_back(std::make_unique<WebWindow>(*this, config));
    for (auto& window : windows) window->load();
}

void GtkShell::Impl::handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The reply is answered on the main thread, whichever thread answers.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto finish = [reply, js](Answer answer) {
        post_to_main([reply, js, answer = std::move(answer)] {
            const std::string envelope = reply_envelope(answer.ok, answer.json);
            JSCValue* text = jsc_value_new_string(js, envelope.c_str());
            webkit_script_message_reply_return_value(reply, text);
            g_object_unref(text);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    std::expected<Invocation, std::string> call = std::unexpected(std::string("malformed call"));
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        call = parse_call_message(text);
        g_free(text);
    }
    if (!call) {
        Reply(std::string(), finish).reject(call.error());
        return;
    }
    Invocation invocation = std::move(*call);
    invocation.window_label = std::string(window.label());
    invocation.reply = Reply(invocation.command, finish);
    const char* uri = webkit_web_view_get_uri(window.view());
    const Router router{*context.capabilities, plugins, *host, listeners, handlers.invoke};
    router.route(std::move(invocation), uri && is_app_url(uri));
}

void GtkShell::Impl::deliver(std::string_view label, std::string_view event, const std::string& payload) {
    WebWindow* window = find(label);
    if (window && listeners.listens(label, event)) window->evaluate(event_delivery_script(event, payload));
}

// The pages' local storage lives in WebKit's network process, which writes
// it to disk in batches and last of all when its connection to this process
// closes. In the sandbox it ends together with this process, so anything a
// page stored just before the exit would be lost: the web views and their
// context go first, and the main loop runs until the web processes have
// ended of themselves (for a few seconds at most).
void GtkShell::Impl::end_web_processes() {
    for (auto& window : windows) window->destroy();
    if (web_context) g_object_unref(std::exchange(web_context, nullptr));
    const auto web_process_left = [] {
        return std::ranges::any_of(platform::running_children(), [](const platform::ChildProcess& child) {
            return child.name.starts_with("WebKit") || child.name == "bwrap";
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (web_process_left()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            logging::log_warn(log_target, "[Window] the web processes did not end before the exit");
            return;
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10'000);
    }
}

void GtkShell::Impl::watch_second_launches() {
    if (listen_fd < 0) return;
    g_unix_fd_add(
        listen_fd, G_IO_IN,
        [](gint fd, GIOCondition, gpointer self) -> gboolean {
            auto* impl = static_cast<Impl*>(self);
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return G_SOURCE_CONTINUE;
            auto launch = receive_launch(connection, std::chrono::milliseconds(1000));
            ::close(connection);
            if (!launch) {
                logging::log_warn(log_target, "[Instance] ignored a launch message: {}", launch.error());
                return G_SOURCE_CONTINUE;
            }
            if (impl->handlers.second_instance) impl->handlers.second_instance(*launch);
            return G_SOURCE_CONTINUE;
        },
        this);
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->host = this; }

GtkShell::~GtkShell() = default;

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::build(Context context, ShellHandlers handlers,
                                                                      Launch launch) {
    main_thread = std::this_thread::get_id();
    const auto socket_path = single_instance_socket_path();
    const InstanceClaim claim = socket_path ? claim_single_instance(*socket_path, launch)
                                            : InstanceClaim{.kind = InstanceClaim::Kind::separate,
                                                            .listen_fd = -1,
                                                            .detail = socket_path.error()};
    if (claim.kind == InstanceClaim::Kind::handed_over) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (claim.kind == InstanceClaim::Kind::separate)
        logging::log_warn(log_target, "[Instance] running as a separate instance: {}", claim.detail);

    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("GTK could not open the display"));
    g_set_prgname("tovra");
    g_set_application_name(std::string(context.config->product_name).c_str());

    auto impl = std::make_unique<Impl>();
    impl->context = std::move(context);
    impl->handlers = std::move(handlers);
    impl->listen_fd = claim.listen_fd;
    register_builtin_plugins(impl->plugins);
    register_window_plugin(impl->plugins);
    register_webview_plugin(impl->plugins);
    register_os_plugin(impl->plugins, platform::uname_os_info());
    register_path_plugin(impl->plugins, std::make_shared<platform::XdgDirectories>());
    const auto picked = std::make_shared<UserPickedPaths>();  // what dialog|open hands out, readable
    const PathScope file_scope(application_roots, picked);
    register_fs_plugin(impl->plugins, file_scope, impl->resources);
    register_opener_plugin(impl->plugins, file_scope, std::make_shared<platform::GioLauncher>());
    register_resources_plugin(impl->plugins, impl->resources);
    register_clipboard_manager_plugin(impl->plugins, impl->clipboard);
    if (impl->handlers.add_plugins) impl->handlers.add_plugins(impl->plugins);
    register_global_shortcut_plugin(impl->plugins, impl->handlers.global_shortcuts);
    register_dialog_plugin(impl->plugins, std::make_shared<GtkDialogs>([shell = impl.get()](std::string_view label) {
        WebWindow* window = shell->find(label);
        return window && !window->closed() ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->view()))) : nullptr;
    }), [picked](const std::string& path) { picked->add(path); });
    register_notification_plugin(impl->plugins, std::make_shared<platform::LibnotifyNotifications>(
                                                    std::string(impl->context.config->product_name)));
    impl->application =
        gtk_application_new(std::string(impl->context.config->identifier).c_str(), G_APPLICATION_NON_UNIQUE);
    impl->tray = TrayIcon::create(impl->context.config->tray);
    impl->tray_resources = std::make_shared<TrayResources>(impl->resources, impl->tray.get(), [](const std::string& id) {
        return std::expected<std::unique_ptr<TrayBackend>, std::string>(TrayIcon::create({.id = id, .tooltip = ""}));
    });
    register_tray_plugin(impl->plugins, impl->tray_resources);
    register_menu_plugin(impl->plugins, impl->tray_resources);
    register_image_plugin(impl->plugins, impl->tray_resources);
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run() {
    Impl& impl = *impl_;
    g_signal_connect(impl.application, "activate", G_CALLBACK(+[](GtkApplication* application, gpointer self) {
                         auto* shell = static_cast<Impl*>(self);
                         if (std::exchange(shell->activated, true)) return;
                         // Quitting is explicit (the Quit item, the interface's
                         // own quit); hidden and closed windows do not end it.
                         g_application_hold(G_APPLICATION(application));
                         shell->menubar = g_menu_new();
                         gtk_application_set_menubar(application, G_MENU_MODEL(shell->menubar));
                         shell->create_web_context();
                         shell->create_windows();
                         shell->watch_second_launches();
                         if (shell->handlers.setup)
                             if (auto done = shell->handlers.setup(); !done)
                                 logging::panic(std::format("Failed to setup app: {}", done.error()));
                     }),
                     &impl);
    const int status = g_application_run(G_APPLICATION(impl.application), 0, nullptr);
    impl.end_web_processes();
    // The process ends with _Exit, which runs no destructor: the icon folders
    // of the configured tray and of those the pages made would stay behind
    // in the temporary folder.
    impl.resources.clear();
    impl.tray.reset();
    return impl.exit_code != 0 ? impl.exit_code : status;
}

const AppConfig& GtkShell::config() const { return *impl_->context.config; }

Window* GtkShell::window(std::string_view label) { return impl_->find(label); }

std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : impl_->windows)
        if (!window->closed()) labels.emplace_back(window->label());
    return labels;
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
    post_to_main([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json)] {
        for (const auto& window : impl->windows) impl->deliver(window->label(), event, payload);
    });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    post_to_main([impl = impl_.get(), label = std::string(label), event = std::string(event),
                  payload = std::move(payload_json)] { impl->deliver(label, event, payload); });
}

namespace {

GMenu* section_model(const std::vector<MenuItem>& items, GtkShell::Impl& impl, GActionMap* actions);

void add_item(GMenu* section, const MenuItem& item, GtkShell::Impl& impl, GActionMap* actions) {
    std::string action;
    switch (item.kind) {
        case MenuItem::Kind::quit: action = "app.quit"; break;
        case MenuItem::Kind::minimize: action = "app.minimize"; break;
        case MenuItem::Kind::close_window: action = "app.close-window"; break;
        case MenuItem::Kind::submenu: {
            GMenu* inner = section_model(item.items, impl, actions);
            g_menu_append_submenu(section, item.text.c_str(), G_MENU_MODEL(inner));
            g_object_unref(inner);
            return;
        }
        case MenuItem::Kind::separator: return;
        case MenuItem::Kind::item: {
            const std::string name = std::format("menu-{}", impl.menu_actions.size());
            GSimpleAction* simple = g_simple_action_new(name.c_str(), nullptr);
            g_simple_action_set_enabled(simple, item.enabled);
            impl.menu_ids[name] = item.id;
            g_signal_connect(simple, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                                 auto* shell = static_cast<GtkShell::Impl*>(data);
                                 const auto id = shell->menu_ids.find(g_action_get_name(G_ACTION(self)));
                                 if (id != shell->menu_ids.end() && shell->handlers.menu_event)
                                     shell->handlers.menu_event(id->second);
                             }),
                             &impl);
            g_action_map_add_action(actions, G_ACTION(simple));
            g_object_unref(simple);
            impl.menu_actions.push_back(name);
            action = "app." + name;
            break;
        }
    }
    GMenuItem* entry = g_menu_item_new(item.text.c_str(), action.c_str());
    if (const std::string accel = gtk_accelerator(item.accelerator); !accel.empty()) {
        g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(impl.application, action.c_str(), accels);
    }
    g_menu_append_item(section, entry);
    g_object_unref(entry);
}

// A menu whose separators start new sections, the way GTK draws them.
GMenu* section_model(const std::vector<MenuItem>& items, GtkShell::Impl& impl, GActionMap* actions) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::separator) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
            continue;
        }
        add_item(section, item, impl, actions);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    return menu;
}

GtkWindow* active_window(GtkApplication* application) { return gtk_application_get_active_window(application); }

void add_standard_actions(GtkShell::Impl& impl) {
    GActionMap* actions = G_ACTION_MAP(impl.application);
    if (g_action_map_lookup_action(actions, "quit")) return;
    const GActionEntry entries[] = {
        {"quit", +[](GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); }, nullptr,
         nullptr, nullptr, {}},
        {"minimize",
         +[](GSimpleAction*, GVariant*, gpointer app) {
             if (GtkWindow* window = active_window(GTK_APPLICATION(app))) gtk_window_iconify(window);
         },
         nullptr, nullptr, nullptr, {}},
        {"close-window",
         +[](GSimpleAction*, GVariant*, gpointer app) {
             if (GtkWindow* window = active_window(GTK_APPLICATION(app))) gtk_window_close(window);
         },
         nullptr, nullptr, nullptr, {}},
    };
    g_action_map_add_action_entries(actions, entries, G_N_ELEMENTS(entries), impl.application);
}

}  // namespace

Status GtkShell::set_app_menu(const Menu& menu) {
    Impl& impl = *impl_;
    GActionMap* actions = G_ACTION_MAP(impl.application);
    for (const std::string& name : impl.menu_actions) g_action_map_remove_action(actions, name.c_str());
    impl.menu_actions.clear();
    impl.menu_ids.clear();
    add_standard_actions(impl);
    // The menu bar model stays the same object, so windows that exist
    // already show the new entries.
    g_menu_remove_all(impl.menubar);
    for (const MenuItem& item : menu.items) {
        if (item.kind != MenuItem::Kind::submenu) continue;
        GMenu* inner = section_model(item.items, impl, actions);
        g_menu_append_submenu(impl.menubar, item.text.c_str(), G_MENU_MODEL(inner));
        g_object_unref(inner);
    }
    return {};
}

void GtkShell::run_on_main(std::function<void()> function) { post_to_main(std::move(function)); }

void GtkShell::exit(int code) {
    post_to_main([impl = impl_.get(), code] {
        impl->exit_code = code;
        g_application_quit(G_APPLICATION(impl->application));
    });
}

}  // namespace tovra::shell
