/*
 * Keeps handlers in a map keyed by the exact accelerator text and calls one when the test fires
 * it. Registering and unregistering first look for an error planted for that text, and only then
 * change the map. One mutex guards the state, but a handler runs after it is released.
 */
#include "platform/fake/fake_global_shortcuts.h"

#include <format>
#include <utility>

namespace tovra::platform {

std::expected<void, std::string> FakeGlobalShortcuts::register_shortcut(const std::string& accelerator,
                                                                        ShortcutHandler handler) {
    std::lock_guard lock(mutex_);
    // The planted error wins over the duplicate check and is not used up, so later attempts with
    // this text fail too.
    if (const auto error = registration_errors_.find(accelerator); error != registration_errors_.end())
        return std::unexpected(error->second);
    if (handlers_.contains(accelerator))
        return std::unexpected(std::format("{} is already registered", accelerator));
    handlers_.emplace(accelerator, std::move(handler));
    // Unregistering leaves this list alone: registering F9, unregistering it and registering it
    // again lists it twice.
    registrations_.push_back(accelerator);
    return {};
}

std::expected<void, std::string> FakeGlobalShortcuts::unregister(const std::string& accelerator) {
    std::lock_guard lock(mutex_);
    // Returning before the erase keeps the handler in place, so it can still be fired.
    if (const auto error = unregistration_errors_.find(accelerator); error != unregistration_errors_.end())
        return std::unexpected(error->second);
    if (handlers_.erase(accelerator) == 0) return std::unexpected(std::format("{} is not registered", accelerator));
    return {};
}

void FakeGlobalShortcuts::fail_registration(const std::string& accelerator, std::string error) {
    std::lock_guard lock(mutex_);
    registration_errors_[accelerator] = std::move(error);
}

void FakeGlobalShortcuts::fail_unregistration(const std::string& accelerator, std::string error) {
    std::lock_guard lock(mutex_);
    unregistration_errors_[accelerator] = std::move(error);
}

std::vector<std::string> FakeGlobalShortcuts::registered() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [accelerator, handler] : handlers_) names.push_back(accelerator);
    return names;
}

std::vector<std::string> FakeGlobalShortcuts::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

bool FakeGlobalShortcuts::fire(const std::string& accelerator, ShortcutState state) {
    // Copied so the call runs unlocked: the handler may register or unregister, even its own
    // accelerator, without deadlocking on the mutex or destroying the function being run.
    ShortcutHandler handler;
    {
        std::lock_guard lock(mutex_);
        const auto found = handlers_.find(accelerator);
        if (found == handlers_.end()) return false;
        handler = found->second;
    }
    handler(accelerator, state);
    return true;
}

}  // namespace tovra::platform
