/*
 * Registers the Linux implementations of the platform interfaces (clipboard, keyboard, key tap,
 * accessibility trust, global shortcuts) in the managed state, where other code finds them by
 * interface type. Global shortcuts are made separately by make_global_shortcuts and passed in.
 * They sit behind a wrapper that creates the X11 backend on first use and forwards calls to it.
 * Work that must run on the main thread goes through a post_to_main callback.
 */
#include "app/platform_services.h"

#include <format>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_keyboard.h"
#include "services/system_backends.h"
#include "shell/gtk_system_clipboard.h"
#include "support/logging/logging.h"

namespace tovra::app {
namespace {

// Global shortcuts need their own display connection and event thread;
// both are made on the first registration, since nothing is registered
// until the interface asks. When the display cannot take them, every
// registration fails with the reason, so a reload reports it per shortcut.
class GlobalShortcutsOnFirstUse final : public platform::GlobalShortcuts {
public:
    explicit GlobalShortcutsOnFirstUse(platform::X11GlobalShortcuts::PostToMain post_to_main)
        : post_to_main_(std::move(post_to_main)) {}

    std::expected<void, std::string> register_shortcut(const std::string& accelerator,
                                                       platform::ShortcutHandler handler) override {
        auto backend = this->backend();
        if (!backend) return std::unexpected(backend.error());
        return (*backend)->register_shortcut(accelerator, std::move(handler));
    }

    std::expected<void, std::string> unregister(const std::string& accelerator) override {
        auto backend = this->backend();
        // Without a backend no registration can have succeeded, so the answer is that the
        // accelerator is unknown, not why the display failed.
        if (!backend) return std::unexpected(std::format("Accelerator \"{}\" is not registered", accelerator));
        return (*backend)->unregister(accelerator);
    }

private:
    std::expected<platform::GlobalShortcuts*, std::string> backend() {
        // Held across the creation as well, so two threads making the first call together cannot
        // build two backends. It is released before the caller uses the returned pointer, so it
        // does not serialize the registrations themselves.
        std::lock_guard lock(mutex_);
        // One attempt only: after it either backend_ or failure_ is set for good. Later calls get
        // the stored reason without trying the display again, and the warning is logged once.
        if (!backend_ && !failure_) {
            if (auto made = platform::X11GlobalShortcuts::create(post_to_main_)) {
                backend_ = std::move(*made);
            } else {
                failure_ = made.error();
                logging::log_warn("tovra_lib", "[NativeShortcuts] global shortcuts unavailable: {}", *failure_);
            }
        }
        if (failure_) return std::unexpected(*failure_);
        // The raw pointer stays valid as long as this object does, because backend_ is never reset
        // or replaced once set.
        return backend_.get();
    }

    platform::X11GlobalShortcuts::PostToMain post_to_main_;
    std::mutex mutex_;
    std::unique_ptr<platform::X11GlobalShortcuts> backend_;
    // Why creation failed; empty both before the first attempt and after a successful one.
    std::optional<std::string> failure_;
};

}  // namespace

std::shared_ptr<platform::GlobalShortcuts> make_global_shortcuts(
    std::function<void(std::function<void()>)> post_to_main) {
    return std::make_shared<GlobalShortcutsOnFirstUse>(std::move(post_to_main));
}

void manage_platform_services(ManagedState& state, shell::Host& shell,
                              std::shared_ptr<platform::GlobalShortcuts> global_shortcuts) {
    // Captures the shell by reference, and the clipboard is handed a copy of this callback, so the
    // shell must outlive every use of it.
    auto post_to_main = [&shell](std::function<void()> work) { shell.run_on_main(std::move(work)); };

    state.manage<platform::Clipboard>(std::make_shared<shell::GtkSystemClipboard>(post_to_main));
    state.manage<platform::KeyboardFactory>(std::make_shared<platform::X11KeyboardFactory>());
    state.manage<platform::KeyTapFactory>(std::make_shared<platform::X11KeyTapFactory>());
    // The trust answer is process-wide and lives for the whole process.
    state.manage<platform::AccessibilityTrust>(std::shared_ptr<platform::AccessibilityTrust>(
        &services::system_accessibility_trust(), [](platform::AccessibilityTrust*) {}));

    state.manage<platform::GlobalShortcuts>(std::move(global_shortcuts));
}

}  // namespace tovra::app
