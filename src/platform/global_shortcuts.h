#pragma once
// System-wide hot keys, registered by accelerator text ("CommandOrControl+
// Shift+D", "Alt+Space", "F9"). Handlers run on the main thread and hear of
// every press and every release; holding a key down does not repeat the
// press.

#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace tovra::platform {

enum class ShortcutState { pressed, released };

using ShortcutHandler = std::function<void(std::string_view accelerator, ShortcutState state)>;

class GlobalShortcuts {
public:
    virtual ~GlobalShortcuts() = default;
    // Fails with the backend's own text: an accelerator it cannot parse, one
    // already registered (here or by another application), no display.
    virtual std::expected<void, std::string> register_shortcut(const std::string& accelerator,
                                                               ShortcutHandler handler) = 0;
    // Fails when the accelerator is not registered here.
    virtual std::expected<void, std::string> unregister(const std::string& accelerator) = 0;
};

}  // namespace tovra::platform
