#pragma once
// The desktop's notification service: show a notification (or replace one
// still on screen) and withdraw it. Titles and bodies are plain text.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace tovra::platform {

class NotificationService {
public:
    virtual ~NotificationService() = default;

    // Shows the notification, in place of `replaces` when that one is still
    // known; answers the server's id for it.
    virtual std::expected<std::uint32_t, std::string> show(std::optional<std::uint32_t> replaces,
                                                           const std::string& title, const std::string& body) = 0;
    virtual std::expected<void, std::string> close(std::uint32_t id) = 0;
    // Called with the server's id when a notification leaves the screen by
    // itself (expired or dismissed by the user), on the main loop.
    virtual void on_closed(std::function<void(std::uint32_t id)> listener) = 0;
};

}  // namespace tovra::platform
