/*
 * Runs LibnotifyNotifications against a notification server mocked on a private session bus and
 * checks what the server was sent and what comes back to the listener. The suite setup starts the
 * bus daemon, points DBUS_SESSION_BUS_ADDRESS at it, connects and then starts the mock; the order
 * matters because the mock finds its bus through that variable. A setup step that fails leaves its
 * reason in skip_reason, and the tests then skip themselves with it. The tests steer the mock and
 * read its call log over one shared connection.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/libnotify_notifications.h"

namespace tovra::platform {
namespace {

// Runs the default GLib main context between the checks, since D-Bus signals dispatched there
// would not reach a callback while the thread only sleeps. The inner loop handles what is ready
// without blocking. The condition gets one last try after the 20 seconds.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// What the notification server was asked to show.
struct NotifyCall {
    // Zero asks for a new notification, another value names the one to replace.
    std::uint32_t replaces = 0;
    std::string summary;
    std::string body;
};

GDBusConnection* bus = nullptr;
GSubprocess* daemon_process = nullptr;
GSubprocess* server_process = nullptr;
// Stays empty as long as the suite setup goes well.
std::string skip_reason;
// The caller's bus address, put back at teardown; no value means the variable was unset and is
// removed again.
std::optional<std::string> saved_address;

// A private session bus with a notification server (python3-dbusmock's
// template) on it, for the whole suite: the library keeps its connection.
class LibnotifyNotificationsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        GError* error = nullptr;
        // --nofork keeps the daemon as the direct child, so that the handle kept here can stop it,
        // and the address goes to the piped standard output.
        daemon_process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session",
                                          "--nofork", "--print-address=1", nullptr);
        if (!daemon_process) {
            skip_reason = std::string("dbus-daemon did not start: ") + error->message;
            g_error_free(error);
            return;
        }
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_process));
        // Blocks until the daemon prints a line or closes its output. Null covers the end of the
        // output and a read error alike.
        gchar* address = g_data_input_stream_read_line(out, nullptr, nullptr, nullptr);
        g_object_unref(out);
        if (!address) {
            skip_reason = "dbus-daemon printed no address";
            return;
        }
        // Copied before the setenv below, which may invalidate the pointer getenv returned.
        if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS")) saved_address = value;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
        g_free(address);
        // GIO's shared connection takes its address from the environment when it is first made, so
        // the variable has to be set by now.
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            skip_reason = std::string("no session bus: ") + error->message;
            g_error_free(error);
            return;
        }
        server_process = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE, &error, "python3", "-m", "dbusmock",
                                          "--template", "notification_daemon", nullptr);
        if (!server_process) {
            skip_reason = std::string("python3-dbusmock did not start: ") + error->message;
            g_error_free(error);
            return;
        }
        // A started Python process is not yet a server: only an owner of the bus name shows that
        // calls will be answered.
        if (!eventually([] { return has_owner("org.freedesktop.Notifications"); }))
            skip_reason = "the mock notification server did not appear";
    }

    // Also right after a setup that stopped halfway, as whatever was not started is still null.
    // The server is stopped before the daemon it is connected to.
    static void TearDownTestSuite() {
        if (bus) g_object_unref(bus);
        for (GSubprocess* process : {server_process, daemon_process}) {
            if (!process) continue;
            g_subprocess_force_exit(process);
            g_subprocess_wait(process, nullptr, nullptr);
            g_object_unref(process);
        }
        if (saved_address)
            ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address->c_str(), 1);
        else
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // The server and its log outlive the single test, so each one begins with an empty log and
    // with a server that reads markup.
    void SetUp() override {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
        mock("ClearCalls", nullptr);
        set_capabilities("['body', 'body-markup']");
    }

    // Asks the bus daemon itself, which answers even while nobody owns the name. A failed call
    // reads as not owned.
    static bool has_owner(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        // The format "b" writes a whole gboolean, which is wider than a bool.
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // Calls the mock's control interface.
    static GVariant* mock(const char* method, GVariant* args) {
        GError* error = nullptr;
        // A floating args is consumed by the call; null stands for a method without arguments.
        GVariant* reply =
            g_dbus_connection_call_sync(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                        "org.freedesktop.DBus.Mock", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                        -1, nullptr, &error);
        // A failed call marks the test as failed but lets it go on, so callers that read the reply
        // check it for null. A reply that is not null belongs to the caller.
        EXPECT_NE(reply, nullptr) << method << ": " << (error ? error->message : "");
        if (error) g_error_free(error);
        return reply;
    }

    static void set_capabilities(const std::string& python_list) {
        // The mock runs this text as the body of the method and returns what it puts in ret:
        // "['body']" becomes "ret = ['body']", sent as an array of strings.
        const std::string code = "ret = " + python_list;
        if (GVariant* reply = mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.Notifications",
                                                              "GetCapabilities", "", "as", code.c_str())))
            g_variant_unref(reply);
    }

    // Picks the Notify entries out of the mock's log of calls, in the order of the log. The list
    // is empty if the log cannot be read.
    static std::vector<NotifyCall> notify_calls() {
        std::vector<NotifyCall> calls;
        GVariant* reply = mock("GetCalls", nullptr);
        if (!reply) return calls;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(tsav))", &iter);
        guint64 time = 0;
        const gchar* method = nullptr;
        GVariantIter* args = nullptr;
        // "&s" borrows the method name from the reply, which is released only after the loop. "av"
        // gives a new iterator on each round, which is why it is freed at the end of the round.
        while (g_variant_iter_next(iter, "(t&sav)", &time, &method, &args)) {
            if (g_strcmp0(method, "Notify") == 0) {
                std::vector<GVariant*> values;
                for (GVariant* value; (value = g_variant_iter_next_value(args));) {
                    // Each element is a variant wrapped in another; the content gets a reference
                    // of its own, so the wrapper can be released at once.
                    values.push_back(g_variant_get_variant(value));
                    g_variant_unref(value);
                }
                // Notify takes the application name, the replaced id, the icon, the summary and
                // the body in this order, hence 1, 3 and 4. The strings are copied before the
                // values are released.
                calls.push_back({g_variant_get_uint32(values.at(1)), g_variant_get_string(values.at(3), nullptr),
                                 g_variant_get_string(values.at(4), nullptr)});
                for (GVariant* value : values) g_variant_unref(value);
            }
            g_variant_iter_free(args);
        }
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return calls;
    }

    // A failed query reads as not called, besides the failure that mock has already recorded.
    static bool called(const char* method) {
        GVariant* reply = mock("GetMethodCalls", g_variant_new("(s)", method));
        if (!reply) return false;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(tav))", &iter);
        const bool any = g_variant_iter_n_children(iter) > 0;
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return any;
    }
};

TEST_F(LibnotifyNotificationsTest, TheServerReceivesTitleAndBodyAsPlainText) {
    // One instance lives through both cases, so the second passes only if the changed capabilities
    // are noticed.
    LibnotifyNotifications notifications("Tovra");
    struct Case {
        const char* capabilities;
        std::string body;
        std::string received;
    };
    const std::vector<Case> cases{
        // A server that reads markup gets the body escaped ...
        {"['body', 'body-markup']", "<b>5</b> words & <a href='x'>more</a>",
         "&lt;b&gt;5&lt;/b&gt; words &amp; &lt;a href=&apos;x&apos;&gt;more&lt;/a&gt;"},
        // ... one that does not shows it as it is.
        {"['body']", "<b>5</b> words & more", "<b>5</b> words & more"},
    };
    for (const Case& c : cases) {
        // Without this the second round would find two Notify calls.
        mock("ClearCalls", nullptr);
        set_capabilities(c.capabilities);
        auto id = notifications.show(std::nullopt, "Transcript <saved> & ready", c.body);
        ASSERT_TRUE(id.has_value()) << id.error();
        EXPECT_GT(*id, 0u);
        const auto calls = notify_calls();
        ASSERT_EQ(calls.size(), 1u) << c.capabilities;
        EXPECT_EQ(calls[0].replaces, 0u);
        // The title arrives unescaped in both cases, unlike the body.
        EXPECT_EQ(calls[0].summary, "Transcript <saved> & ready");
        EXPECT_EQ(calls[0].body, c.received) << c.capabilities;
    }
}

TEST_F(LibnotifyNotificationsTest, ReplacingAndClosingUseTheServersId) {
    LibnotifyNotifications notifications("Tovra");
    auto first = notifications.show(std::nullopt, "Loading", "");
    ASSERT_TRUE(first.has_value()) << first.error();
    auto again = notifications.show(*first, "Done", "all words");
    ASSERT_TRUE(again.has_value()) << again.error();
    // The same id shows that the server replaced the notification and did not open a second one.
    EXPECT_EQ(*again, *first);
    const auto calls = notify_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].replaces, *first);
    EXPECT_EQ(calls[1].summary, "Done");

    EXPECT_TRUE(notifications.close(*first).has_value());
    EXPECT_TRUE(called("CloseNotification"));
    // A replaced id that is gone starts a new notification.
    auto fresh = notifications.show(*first, "New", "");
    ASSERT_TRUE(fresh.has_value()) << fresh.error();
    EXPECT_NE(*fresh, *first);
}

TEST_F(LibnotifyNotificationsTest, TheListenerHearsWhatTheUserDismissed) {
    LibnotifyNotifications notifications("Tovra");
    std::vector<std::uint32_t> closed;
    notifications.on_closed([&](std::uint32_t id) { closed.push_back(id); });
    auto id = notifications.show(std::nullopt, "Saved", "");
    ASSERT_TRUE(id.has_value()) << id.error();
    // Reason 2: dismissed by the user.
    if (GVariant* reply = mock("EmitSignal", g_variant_new_parsed("('org.freedesktop.Notifications', "
                                                                  "'NotificationClosed', 'uu', [<%u>, <uint32 2>])",
                                                                  *id)))
        g_variant_unref(reply);
    ASSERT_TRUE(eventually([&] { return !closed.empty(); }));
    // Comparing the whole list also rules out another id or a double report up to this point.
    EXPECT_EQ(closed, std::vector<std::uint32_t>{*id});
}

}  // namespace
}  // namespace tovra::platform
