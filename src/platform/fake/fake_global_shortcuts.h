#pragma once
// Global shortcuts for tests: a map from accelerator text to handler. It
// refuses an accelerator already registered, fails chosen registrations or
// unregistrations with a given text, and lets the test press and release a
// registered shortcut.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/global_shortcuts.h"

namespace tovra::platform {

class FakeGlobalShortcuts final : public GlobalShortcuts {
public:
    std::expected<void, std::string> register_shortcut(const std::string& accelerator,
                                                       ShortcutHandler handler) override;
    std::expected<void, std::string> unregister(const std::string& accelerator) override;

    // Registering this accelerator fails with the text.
    void fail_registration(const std::string& accelerator, std::string error);
    // Unregistering this accelerator fails with the text (it stays registered).
    void fail_unregistration(const std::string& accelerator, std::string error);

    // The accelerators registered now, sorted.
    std::vector<std::string> registered() const;
    // Successful registrations since the start, in order.
    std::vector<std::string> registrations() const;

    // Calls the accelerator's handler as the system would (on the calling
    // thread); false when it is not registered.
    bool fire(const std::string& accelerator, ShortcutState state);

private:
    mutable std::mutex mutex_;
    std::map<std::string, ShortcutHandler> handlers_;
    std::map<std::string, std::string> registration_errors_;
    std::map<std::string, std::string> unregistration_errors_;
    std::vector<std::string> registrations_;
};

}  // namespace tovra::platform
