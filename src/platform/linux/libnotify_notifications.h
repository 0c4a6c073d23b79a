#pragma once
// Notifications through the desktop's notification server (libnotify over
// the session bus). Bodies are escaped where the server reads them as markup,
// so that every text shows as written. Main thread only.

#include <map>
#include <string>

#include "platform/notifications.h"

typedef struct _NotifyNotification NotifyNotification;

namespace tovra::platform {

class LibnotifyNotifications final : public NotificationService {
public:
    explicit LibnotifyNotifications(std::string app_name);
    ~LibnotifyNotifications() override;
    LibnotifyNotifications(const LibnotifyNotifications&) = delete;
    LibnotifyNotifications& operator=(const LibnotifyNotifications&) = delete;

    std::expected<std::uint32_t, std::string> show(std::optional<std::uint32_t> replaces, const std::string& title,
                                                   const std::string& body) override;
    std::expected<void, std::string> close(std::uint32_t id) override;
    void on_closed(std::function<void(std::uint32_t id)> listener) override { listener_ = std::move(listener); }

private:
    static void closed_by_server(NotifyNotification* notification, void* self);
    void forget(std::map<std::uint32_t, NotifyNotification*>::iterator shown);

    std::string app_name_;
    std::map<std::uint32_t, NotifyNotification*> shown_;  // what is on screen, by the server's id
    std::function<void(std::uint32_t)> listener_;
};

}  // namespace tovra::platform
