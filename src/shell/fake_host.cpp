/*
 * Turns window requests and events into text lines that a test can compare in order. The host's
 * windows share its journal and mutex, so requests to different windows keep their relative order.
 * Tracked state such as visibility or size changes only when the request succeeds.
 */
#include "shell/fake_host.h"

#include <format>

namespace tovra::shell {

// The request is journalled before the failure lookup, so failed requests appear too. The lookup
// uses the whole text without the label: a size request fails under `set_size 800x600`, not under
// `set_size`.
Status FakeWindow::record(const std::string& request) {
    std::lock_guard lock(mutex_);
    journal_.push_back(std::format("{}:{}", label_, request));
    if (const auto failure = failures.find(request); failure != failures.end()) return std::unexpected(failure->second);
    return {};
}

Status FakeWindow::show() {
    auto done = record("show");
    if (done) visible_ = true;
    return done;
}

Status FakeWindow::hide() {
    auto done = record("hide");
    if (done) visible_ = false;
    return done;
}

Status FakeWindow::set_always_on_top(bool on) {
    auto done = record(on ? "always_on_top" : "not_on_top");
    if (done) on_top_ = on;
    return done;
}

Status FakeWindow::set_size(Size size) {
    auto done = record(std::format("set_size {}x{}", size.width, size.height));
    if (done) size_ = size;
    return done;
}

Status FakeWindow::set_min_size(std::optional<Size> size) {
    return record(size ? std::format("set_min_size {}x{}", size->width, size->height) : "set_min_size none");
}

// On a window that is not resizable the request still succeeds and is journalled, but the state
// stays as it was.
Status FakeWindow::toggle_maximize() {
    auto done = record("toggle_maximize");
    if (done && window_state.resizable) window_state.maximized = !window_state.maximized;
    return done;
}

// An index that is unset or past the end of `displays` reads as no monitor.
std::optional<Monitor> FakeWindow::current_monitor() const {
    if (!current_display || *current_display >= displays.size()) return std::nullopt;
    return displays[*current_display];
}

std::optional<Monitor> FakeWindow::primary_monitor() const {
    if (!primary_display || *primary_display >= displays.size()) return std::nullopt;
    return displays[*primary_display];
}

Status FakeWindow::apply_vibrancy(std::string_view material) { return record(std::format("vibrancy {}", material)); }

FakeHost::FakeHost(std::vector<std::string> labels) {
    for (auto& label : labels) windows_.push_back(std::make_unique<FakeWindow>(std::move(label), journal_, mutex_));
}

Window* FakeHost::window(std::string_view label) {
    for (auto& window : windows_)
        if (window->label() == label) return window.get();
    return nullptr;
}

// The label must name an existing window, because the lookup result is dereferenced directly. The
// cast holds since the host creates nothing but FakeWindow objects.
FakeWindow& FakeHost::fake(std::string_view label) { return *static_cast<FakeWindow*>(window(label)); }

std::vector<std::string> FakeHost::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : windows_) labels.emplace_back(window->label());
    return labels;
}

void FakeHost::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::format("* {} {}", event, payload_json));
}

void FakeHost::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::format("{} {} {}", label, event, payload_json));
}

// A configured failure leaves the previously installed menu in place.
Status FakeHost::set_app_menu(const Menu& installed) {
    if (menu_failure) return std::unexpected(*menu_failure);
    menu = installed;
    return {};
}

// Returns a copy taken under the lock, so later requests do not alter what the caller holds.
std::vector<std::string> FakeHost::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

std::vector<std::string> FakeHost::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace tovra::shell
