#pragma once
// A window of the GTK shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/gtk_shell.h"
#include "shell/host.h"
#include "shell/main_loop.h"

namespace tovra::shell {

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
    Status set_theme(std::optional<std::string> theme) override;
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

    // Null until the window has its page (see ensure_page).
    WebKitWebView* view() const { return view_; }
    bool closed() const { return closed_; }
    // Loads the page, in a window that has its web view.
    void load();
    // Gives a window that started hidden its web view and loads its page.
    void ensure_page();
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

    // The work area of the window's monitor (the primary one before it is
    // shown) less the window manager's frame, in GTK's units.
    Size room() const;

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_start_message(WebKitUserContentManager*, gpointer message, gpointer self);
    void create_view();
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);

    GtkShell::Impl& shell_;
    const WindowConfig& config_;
    GtkWidget* widget_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool always_on_top_ = false;
    bool transparent_ = false;
    bool closed_ = false;
};

}  // namespace tovra::shell
