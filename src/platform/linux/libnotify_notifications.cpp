/*
 * Shows, replaces and closes desktop notifications, keeping one library object for each one on
 * screen in a map keyed by id. Showing adds an entry; closing it from here or a "closed" signal
 * from the server takes it out again, both through the same release step. The listener hears only
 * of closes that the server signals, since a close from here disconnects the handler first.
 */
#include "platform/linux/libnotify_notifications.h"

#include <libnotify/notify.h>

#include <format>
#include <memory>

namespace tovra::platform {

namespace {

std::uint32_t id_of(NotifyNotification* notification) {
    gint id = 0;
    g_object_get(notification, "id", &id, nullptr);
    return static_cast<std::uint32_t>(id);
}

// Servers that announce "body-markup" read the body as markup; others show
// it as it is.
bool body_is_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap; cap = cap->next)
        markup = markup || g_strcmp0(static_cast<char*>(cap->data), "body-markup") == 0;
    g_list_free_full(caps, g_free);
    return markup;
}

// On a markup server "a & b" is sent as "a &amp; b", which it displays as "a & b"; elsewhere the
// escape itself would be visible.
std::string plain_body(const std::string& body) {
    if (!body_is_markup()) return body;
    std::unique_ptr<gchar, decltype(&g_free)> escaped(g_markup_escape_text(body.c_str(), -1), g_free);
    return escaped.get();
}

// Takes ownership of the error and frees it, so the caller must not use it afterwards; null gives
// a generic text.
std::string take_message(GError* error) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return message;
}

}  // namespace

LibnotifyNotifications::LibnotifyNotifications(std::string app_name) : app_name_(std::move(app_name)) {}

LibnotifyNotifications::~LibnotifyNotifications() {
    for (auto& [id, notification] : shown_) {
        g_signal_handlers_disconnect_by_data(notification, this);
        g_object_unref(notification);
    }
}

std::expected<std::uint32_t, std::string> LibnotifyNotifications::show(std::optional<std::uint32_t> replaces,
                                                                      const std::string& title,
                                                                      const std::string& body) {
    // The library is started by the first show and must be up before the server is asked for its
    // capabilities below.
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
        return std::unexpected(std::string("the notification library could not start"));
    const std::string text = plain_body(body);
    const auto earlier = replaces ? shown_.find(*replaces) : shown_.end();
    NotifyNotification* notification;
    if (earlier != shown_.end()) {
        notification = earlier->second;
        notify_notification_update(notification, title.c_str(), text.c_str(), nullptr);
    } else {
        notification = notify_notification_new(title.c_str(), text.c_str(), nullptr);
        g_signal_connect(notification, "closed", G_CALLBACK(closed_by_server), this);
    }
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
        // Only an object created in this call is released on failure; an earlier one still belongs
        // to the map.
        if (earlier == shown_.end()) {
            g_signal_handlers_disconnect_by_data(notification, this);
            g_object_unref(notification);
        }
        return std::unexpected(std::format("the notification server did not take it: {}", take_message(error)));
    }
    // The id is read only after a successful show, because the server assigns it then.
    const std::uint32_t id = id_of(notification);
    if (earlier == shown_.end()) shown_.emplace(id, notification);
    return id;
}

std::expected<void, std::string> LibnotifyNotifications::close(std::uint32_t id) {
    const auto shown = shown_.find(id);
    if (shown == shown_.end()) return {};
    GError* error = nullptr;
    const bool closed = notify_notification_close(shown->second, &error);
    // The entry goes even when the close failed, so a second close of the same id finds nothing
    // and succeeds.
    forget(shown);
    if (!closed)
        return std::unexpected(std::format("the notification server did not close it: {}", take_message(error)));
    return {};
}

// Invalidates the iterator, so callers copy the id they need first. The map's reference passes to
// the idle callback, which drops it from the main loop.
void LibnotifyNotifications::forget(std::map<std::uint32_t, NotifyNotification*>::iterator shown) {
    NotifyNotification* notification = shown->second;
    shown_.erase(shown);
    g_signal_handlers_disconnect_by_data(notification, this);
    // The library may still be signalling on it: let go once it is done.
    g_idle_add(
        [](gpointer object) -> gboolean {
            g_object_unref(object);
            return G_SOURCE_REMOVE;
        },
        notification);
}

void LibnotifyNotifications::closed_by_server(NotifyNotification* notification, void* self) {
    auto* notifications = static_cast<LibnotifyNotifications*>(self);
    const auto shown = notifications->shown_.find(id_of(notification));
    if (shown == notifications->shown_.end() || shown->second != notification) return;
    const std::uint32_t id = shown->first;
    // The entry is gone before the listener runs, so a listener that calls show or close finds the
    // map already up to date.
    notifications->forget(shown);
    if (notifications->listener_) notifications->listener_(id);
}

}  // namespace tovra::platform
