/*
 * Checks LogindInhibitor against a mocked logind on a private bus: an activity must block idle and
 * sleep until it ends, and must be null with one logged warning when logind cannot be reached. For
 * each test the fixture sends the log output to a file in a temporary folder and points
 * DBUS_SYSTEM_BUS_ADDRESS at a daemon of its own. Only the test that needs the mock starts it, so
 * the bare daemon serves as the bus without logind.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/linux/logind_inhibitor.h"
#include "support/logging/logging.h"

namespace tovra::platform {
namespace {

namespace fs = std::filesystem;
using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;  // what, who, why, mode

// Polls until done() holds; readiness of other processes, not a timing check.
template <class Done>
bool eventually(Done done) {
    // Up to 600 waits of 50 ms, so about 30 seconds plus the time done() takes, and one last try.
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

// A private dbus-daemon that stands in for the system bus for this test:
// DBUS_SYSTEM_BUS_ADDRESS points at it while the test runs.
class LogindInhibitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "tovra-logind-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real path only after
        // this call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // O_APPEND puts each write at the current end of the file: once a test has cut the file to
        // nothing, the next line starts at offset 0 and not behind a gap of zero bytes.
        capture_fd_ = ::open((folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        previous_stdout_ = logging::set_stdout_fd_for_testing(capture_fd_);
        // Copied before the variable is overwritten, so that TearDown can put it back or remove
        // it.
        if (const char* value = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) saved_address_ = value;

        GError* error = nullptr;
        // The session configuration lets an ordinary client own a name such as
        // org.freedesktop.login1; the variable alone makes this daemon the system bus.
        daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "dbus-daemon", "--session", "--nofork",
                                   "--print-address=1", nullptr);
        // The message is evaluated only when the assertion fails, so a null error is not read.
        ASSERT_NE(daemon_, nullptr) << error->message;
        GDataInputStream* out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_));
        gchar* line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
        g_object_unref(out);
        // A daemon that closes its output without a line gives null with no error set, hence the
        // second text.
        ASSERT_NE(line, nullptr) << (error ? error->message : "dbus-daemon printed no address");
        address_ = line;
        g_free(line);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);

        // A connection of the test's own, not GIO's shared one, which would outlive the daemon of
        // a single test. The message bus flag makes GIO register with the daemon before other
        // calls.
        bus_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_NE(bus_, nullptr) << error->message;
    }

    // GoogleTest calls this even after an assertion has stopped SetUp, so the handles may still be
    // null.
    void TearDown() override {
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        // The mock is stopped before the daemon it is connected to.
        for (GSubprocess* process : {mock_, daemon_}) {
            if (!process) continue;
            g_subprocess_force_exit(process);
            g_subprocess_wait(process, nullptr, nullptr);
            g_object_unref(process);
        }
        if (saved_address_)
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_address_->c_str(), 1);
        else
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        // The log must let go of the descriptor before it is closed.
        logging::set_stdout_fd_for_testing(previous_stdout_);
        ::close(capture_fd_);
        fs::remove_all(folder_);
    }

    void start_mock_logind() {
        GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        // Changes the environment of the child only.
        g_subprocess_launcher_setenv(launcher, "DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
        GError* error = nullptr;
        mock_ = g_subprocess_launcher_spawn(launcher, &error, "python3", "-m", "dbusmock", "--template", "logind",
                                            nullptr);
        g_object_unref(launcher);
        ASSERT_NE(mock_, nullptr) << error->message;
        // The process runs before it serves; a call made earlier would find no logind on the bus.
        ASSERT_TRUE(eventually([&] { return has_owner("org.freedesktop.login1"); }));
    }

    bool has_owner(const char* name) {
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                      G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        gboolean owned = FALSE;
        if (reply) {
            g_variant_get(reply, "(b)", &owned);
            g_variant_unref(reply);
        }
        return owned;
    }

    // Reads the locks that the mock holds at this moment. The user and process ids are taken out
    // to match the signature, then dropped, as they differ from run to run.
    std::vector<Inhibitor> inhibitors() {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "ListInhibitors", nullptr, G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        EXPECT_NE(reply, nullptr) << error->message;
        std::vector<Inhibitor> found;
        if (!reply) return found;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(ssssuu))", &iter);
        // "&s" lends pointers into the reply; the tuple copies the strings before the reply is
        // released.
        const gchar *what, *who, *why, *mode;
        guint32 uid, pid;
        while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            found.emplace_back(what, who, why, mode);
        g_variant_iter_free(iter);
        g_variant_unref(reply);
        return found;
    }

    // Opens the file anew by its path, so the descriptor that the log writes to is not disturbed.
    std::string captured_stdout() const {
        std::ifstream in(folder_ / "stdout");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path folder_;
    int capture_fd_ = -1;
    int previous_stdout_ = -1;
    std::optional<std::string> saved_address_;
    std::string address_;
    GSubprocess* daemon_ = nullptr;
    GSubprocess* mock_ = nullptr;
    GDBusConnection* bus_ = nullptr;
};

TEST_F(LogindInhibitorTest, ActivityHoldsAnIdleAndSleepInhibitorUntilItEnds) {
    start_mock_logind();
    LogindInhibitor inhibitor;
    auto activity = inhibitor.begin_activity("Tovra Background Dictation");
    ASSERT_NE(activity, nullptr) << captured_stdout();
    EXPECT_EQ(inhibitors(),
              (std::vector<Inhibitor>{{"idle:sleep", "Tovra", "Tovra Background Dictation", "block"}}));

    activity.reset();
    // The mock learns of the end in its own process, so the list is polled and not read just once.
    EXPECT_TRUE(eventually([&] { return inhibitors().empty(); }));
    // Taking and ending a lock successfully logs nothing.
    EXPECT_EQ(captured_stdout(), "");
}

TEST_F(LogindInhibitorTest, WithoutLogindTheBeginIsALoggedNoOp) {
    struct Case {
        const char* name;
        std::string address;
    };
    // The first address fails when connecting; the second connects, but nobody owns logind's name
    // there.
    const Case cases[] = {
        {"no system bus", "unix:path=" + (folder_ / "no-such-socket").string()},
        {"bus without logind", address_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::ftruncate(capture_fd_, 0);
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address.c_str(), 1);
        // A new inhibitor for each case, made after the variable has been changed.
        EXPECT_EQ(LogindInhibitor().begin_activity("reason"), nullptr);
        const std::string out = captured_stdout();
        EXPECT_NE(out.find("[tovra_lib::platform::logind_inhibitor][WARN] [AppNap] Could not inhibit idle and sleep "
                           "through logind: "),
                  std::string::npos)
            << out;
        // One line break means that a failure is logged once and on a single line.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}

}  // namespace
}  // namespace tovra::platform
