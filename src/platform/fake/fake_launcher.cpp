/*
 * Keeps the URIs it is asked to open and launches nothing. A set failure returns before recording,
 * so `opened()` lists only the successful requests, in call order.
 */
#include "platform/fake/fake_launcher.h"

namespace tovra::platform {

std::expected<void, std::string> FakeLauncher::open_uri(const std::string& uri) {
    std::lock_guard lock(mutex_);
    if (failure_) return std::unexpected(*failure_);
    opened_.push_back(uri);
    return {};
}

void FakeLauncher::fail_with(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(message);
}

std::vector<std::string> FakeLauncher::opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

}  // namespace tovra::platform
