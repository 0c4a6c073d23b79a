/*
 * Models a notification server as a map from id to text. While `failure` is set, show and close
 * leave the map unchanged.
 */
#include "platform/fake/fake_notifications.h"

namespace tovra::platform {

std::expected<std::uint32_t, std::string> FakeNotifications::show(std::optional<std::uint32_t> replaces,
                                                                  const std::string& title, const std::string& body) {
    if (failure) return std::unexpected(*failure);
    // An id that has left the screen is not reused: if 1 was dismissed, replacing 1 takes a fresh
    // id.
    const std::uint32_t id = replaces && on_screen.contains(*replaces) ? *replaces : next_id_++;
    on_screen[id] = {title, body};
    return id;
}

std::expected<void, std::string> FakeNotifications::close(std::uint32_t id) {
    if (failure) return std::unexpected(*failure);
    on_screen.erase(id);
    return {};
}

void FakeNotifications::dismiss(std::uint32_t id) {
    // The listener hears only of ids that were on screen, after they are gone; close() does not
    // call it.
    if (on_screen.erase(id) && listener_) listener_(id);
}

}  // namespace tovra::platform
