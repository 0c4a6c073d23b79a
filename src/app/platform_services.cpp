#include "app/platform_services.h"

#include <format>
#include <functional>
#include <memory>
#include <string>

#include "core/logging/logging.h"
#include "platform/linux/x11_global_shortcuts.h"
#include "platform/linux/x11_key_tap.h"
#include "platform/linux/x11_keyboard.h"
#include "services/system_backends.h"
#include "shell/gtk_clipboard.h"

namespace tovra::app {
namespace {

// Stands in when the display cannot take global shortcuts: every
// registration fails with the reason, so a reload reports it per shortcut.
class UnavailableGlobalShortcuts final : public platform::GlobalShortcuts {
public:
    explicit UnavailableGlobalShortcuts(std::string reason) : reason_(std::move(reason)) {}

    std::expected<void, std::string> register_shortcut(const std::string&, platform::ShortcutHandler) override {
        return std::unexpected(reason_);
    }
    std::expected<void, std::string> unregister(const std::string& accelerator) override {
        return std::unexpected(std::format("Accelerator \"{}\" is not registered", accelerator));
    }

private:
    std::string reason_;
};

}  // namespace

void manage_platform_services(ManagedState& state, shell::Host& shell) {
    auto post_to_main = [&shell](std::function<void()> work) { shell.run_on_main(std::move(work)); };

    state.manage<platform::Clipboard>(std::make_shared<shell::GtkTextClipboard>(post_to_main));
    state.manage<platform::KeyboardFactory>(std::make_shared<platform::X11KeyboardFactory>());
    state.manage<platform::KeyTapFactory>(std::make_shared<platform::X11KeyTapFactory>());
    // The trust answer is process-wide and lives for the whole process.
    state.manage<platform::AccessibilityTrust>(std::shared_ptr<platform::AccessibilityTrust>(
        &services::system_accessibility_trust(), [](platform::AccessibilityTrust*) {}));

    if (auto shortcuts = platform::X11GlobalShortcuts::create(post_to_main)) {
        state.manage<platform::GlobalShortcuts>(std::shared_ptr<platform::GlobalShortcuts>(std::move(*shortcuts)));
    } else {
        logging::log_warn("tovra_lib", "[NativeShortcuts] global shortcuts unavailable: {}", shortcuts.error());
        state.manage<platform::GlobalShortcuts>(std::make_shared<UnavailableGlobalShortcuts>(shortcuts.error()));
    }
}

}  // namespace tovra::app
