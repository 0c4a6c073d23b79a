/*
 * Takes a logind lock against idling and sleeping and wraps it in an object whose destruction
 * releases it. Each request opens its own system-bus connection, calls Inhibit, closes the
 * connection and keeps only the descriptor from the reply. Every failure on the way ends in a
 * logged warning and a null result, so callers must accept null.
 */
#include "platform/linux/logind_inhibitor.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <string>

#include "support/logging/logging.h"

namespace tovra::platform {
namespace {

constexpr std::string_view log_target = "tovra_lib::platform::logind_inhibitor";

// logind keeps the inhibitor while any copy of this descriptor is open.
class InhibitorLock final : public Activity {
public:
    explicit InhibitorLock(int fd) : fd_(fd) {}
    ~InhibitorLock() override { ::close(fd_); }
    // Not copyable: two owners would close the same descriptor number twice, and by then it could
    // belong to something else.
    InhibitorLock(const InhibitorLock&) = delete;
    InhibitorLock& operator=(const InhibitorLock&) = delete;

private:
    int fd_;
};

// Frees the error, which may be null when the reply simply carried no descriptor.
std::nullptr_t warn_and_hold_nothing(GError* error) {
    logging::log_warn(log_target, "[AppNap] Could not inhibit idle and sleep through logind: {}",
                      error ? error->message : "no file descriptor in the reply");
    g_clear_error(&error);
    return nullptr;
}

// A private connection: the shared system-bus connection of GIO ends the
// process when the bus goes away.
GDBusConnection* connect_system_bus(GError** error) {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, error);
    if (!address) return nullptr;
    // The message-bus flag makes GIO register with the bus daemon, which is required before
    // calling other services.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
    g_free(address);
    return connection;
}

}  // namespace

std::unique_ptr<Activity> LogindInhibitor::begin_activity(std::string_view reason) {
    GError* error = nullptr;
    GDBusConnection* connection = connect_system_bus(&error);
    if (!connection) return warn_and_hold_nothing(error);

    // D-Bus strings must be UTF-8.
    gchar* why = g_utf8_make_valid(reason.data(), static_cast<gssize>(reason.size()));
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        connection, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "idle:sleep", "Tovra", why, "block"), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, &fds, nullptr, &error);
    g_free(why);
    // The lock lives in the descriptor, not in the connection, so the connection can go as soon as
    // the call has returned.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    if (!reply) return warn_and_hold_nothing(error);

    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The "h" in the reply is an index into the descriptor list, not a descriptor. The getter
    // returns a duplicate, which stays open after the list is released and is ours to close.
    int fd = fds ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds) g_object_unref(fds);
    if (fd < 0) return warn_and_hold_nothing(error);
    return std::make_unique<InhibitorLock>(fd);
}

}  // namespace tovra::platform
