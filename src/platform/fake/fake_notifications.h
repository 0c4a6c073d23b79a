#pragma once
// A notification server in memory for tests: what is on screen by the
// server's ids (counted from 1, as real servers do), a user dismissing one,
// and failures on request.

#include <map>
#include <optional>
#include <string>

#include "platform/notifications.h"

namespace tovra::platform {

class FakeNotifications final : public NotificationService {
public:
    struct Shown {
        std::string title;
        std::string body;
        bool operator==(const Shown&) const = default;
    };

    std::expected<std::uint32_t, std::string> show(std::optional<std::uint32_t> replaces, const std::string& title,
                                                   const std::string& body) override;
    std::expected<void, std::string> close(std::uint32_t id) override;
    void on_closed(std::function<void(std::uint32_t id)> listener) override { listener_ = std::move(listener); }

    // The user dismisses the notification: it leaves and the listener hears.
    void dismiss(std::uint32_t id);

    std::map<std::uint32_t, Shown> on_screen;
    std::optional<std::string> failure;  // show and close fail with it

private:
    std::uint32_t next_id_ = 1;
    std::function<void(std::uint32_t)> listener_;
};

}  // namespace tovra::platform
