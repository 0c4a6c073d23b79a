/*
 * Replaces the window and host interfaces with objects driven by plain public fields. A test sets
 * the fields that queries answer from, runs the code under test against the Host interface, then
 * reads the journal, the events, the menu and the exit code. Requests and queries are mostly
 * independent: only visibility, the on-top flag, the inner size and the maximized flag follow from
 * requests.
 */
#pragma once
// A shell without a display, for tests: windows that record the requests
// they receive, events and menus that are kept for inspection, and functions
// for the main thread that run at once.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/host.h"

namespace tovra::shell {

// Holds references to the journal and mutex it is given, so both must outlive it.
class FakeWindow final : public Window {
public:
    explicit FakeWindow(std::string label, std::vector<std::string>& journal, std::mutex& mutex)
        : label_(std::move(label)), journal_(journal), mutex_(mutex) {}

    std::string_view label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status close() override { return record("close"); }
    Status unminimize() override { return record("unminimize"); }
    Status set_focus() override { return record("set_focus"); }
    Status set_always_on_top(bool on) override;
    Status set_visible_on_all_workspaces(bool on) override { return record(on ? "all_workspaces" : "one_workspace"); }
    Status set_focusable(bool focusable) override { return record(focusable ? "focusable" : "unfocusable"); }
    Status set_size(Size size) override;
    Status set_min_size(std::optional<Size> size) override;
    Status set_theme(std::optional<std::string> theme) override {
        return record(theme ? "set_theme " + *theme : "set_theme none");
    }
    Status apply_vibrancy(std::string_view material) override;
    Status toggle_maximize() override;
    Status toggle_devtools() override { return record("toggle_devtools"); }
    bool is_visible() const override { return visible_; }
    // Stays false even after set_focus, which is only journalled.
    bool is_focused() const override { return false; }
    bool is_always_on_top() const override { return on_top_; }
    std::string title() const override { return label_; }
    WindowState state() const override { return window_state; }
    std::optional<std::string> theme() const override { return desktop_theme; }
    double scale_factor() const override { return scale; }
    // Reports the last size accepted by set_size, as webview_size does; outer_size comes from
    // `frame_size` and does not follow it.
    Size inner_size() const override { return size_; }
    Size outer_size() const override { return frame_size; }
    Position inner_position() const override { return content_position; }
    Position outer_position() const override { return frame_position; }
    Position webview_position() const override { return {}; }
    Size webview_size() const override { return size_; }
    std::vector<Monitor> monitors() const override { return displays; }
    std::optional<Monitor> current_monitor() const override;
    std::optional<Monitor> primary_monitor() const override;
    Position cursor_position() const override { return cursor; }

    // Requests with this name fail with the message.
    std::map<std::string, std::string> failures;

    // What the queries answer.
    WindowState window_state;
    std::optional<std::string> desktop_theme;
    double scale = 1;
    Size frame_size{};
    Position content_position{};
    Position frame_position{};
    std::vector<Monitor> displays;
    // An index into `displays`, not a monitor of its own, so the list has to be filled for it to
    // have an effect.
    std::optional<std::size_t> current_display;
    std::optional<std::size_t> primary_display;
    Position cursor{};

private:
    Status record(const std::string& request);

    std::string label_;
    std::vector<std::string>& journal_;
    std::mutex& mutex_;
    bool visible_ = false;
    bool on_top_ = false;
    // Starts at zero and is not derived from `frame_size` or `scale`.
    Size size_{};
};

class FakeHost final : public Host {
public:
    // The labels become the windows in the given order, which window_labels keeps; no window is
    // added or removed later.
    explicit FakeHost(std::vector<std::string> labels = {"main", "overlay"});

    const AppConfig& config() const override { return app_config(); }
    Window* window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    Status set_app_menu(const Menu& menu) override;
    // Runs on the calling thread and finishes before this returns, so a test needs no main loop.
    // The host's mutex is not held, which lets the function use the host and its windows.
    void run_on_main(std::function<void()> function) override { function(); }
    // Only notes the code and returns, so the caller carries on; a second call overwrites the
    // first.
    void exit(int code) override { exit_code = code; }

    FakeWindow& fake(std::string_view label);

    // Window requests in order, as "label:request".
    std::vector<std::string> journal() const;
    // Events as "target event payload" ("*" for every window).
    std::vector<std::string> events() const;

    std::optional<Menu> menu;
    // While set, set_app_menu fails with this message.
    std::optional<std::string> menu_failure;
    std::optional<int> exit_code;

private:
    // Guards both lists and is shared with the windows; mutable so that the const readers can lock
    // it.
    mutable std::mutex mutex_;
    std::vector<std::string> journal_;
    std::vector<std::string> events_;
    // Declared after the journal and mutex so that the windows, which refer to both, are destroyed
    // first.
    std::vector<std::unique_ptr<FakeWindow>> windows_;
};

}  // namespace tovra::shell
