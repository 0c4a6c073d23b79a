#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/fake_accessibility_trust.h"
#include "platform/linux/x11_accessibility_trust.h"

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>

extern char** environ;

namespace tovra::platform {
namespace {

// A private X server; its display number comes back through -displayfd.
// It does not reset when its last client leaves, which would refuse the
// connections of the next question for a moment.
class XServer {
public:
    explicit XServer(std::vector<std::string> extra_args) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::vector<std::string> args{"Xvfb",     "-displayfd", "3", "-nolisten",   "tcp",
                                      "-noreset", "-screen",    "0", "1234x567x24"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            pid_ = 0;
            ::close(fds[0]);
            return;
        }
        char buffer[32];
        std::string number;
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
            number.append(buffer, static_cast<std::size_t>(n));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(fds[0]);
        if (!number.empty() && number.back() == '\n') display_ = ":" + number.substr(0, number.size() - 1);
    }
    ~XServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& display() const { return display_; }

    // Whether that display name reaches this server: another machine-wide
    // server may answer on the same number through the abstract socket
    // name, which a separate file-system root does not hide.
    bool answers_as_ours() const {
        Display* connection = XOpenDisplay(display_.c_str());
        if (connection == nullptr) return false;
        const bool ours = DisplayWidth(connection, 0) == 1234 && DisplayHeight(connection, 0) == 567;
        XCloseDisplay(connection);
        return ours;
    }

private:
    pid_t pid_ = 0;
    std::string display_;
};

bool have_xvfb() {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (std::filesystem::exists(std::filesystem::path(dir) / "Xvfb")) return true;
    return false;
}

TEST(X11AccessibilityTrust, NoDisplayMeansNoTrust) {
    X11AccessibilityTrust trust(":4095");
    EXPECT_FALSE(trust.is_trusted());
    EXPECT_FALSE(trust.prompt());
}

TEST(X11AccessibilityTrust, NeedsBothKeyExtensions) {
    if (!have_xvfb()) GTEST_SKIP() << "Xvfb is not installed";
    struct Case {
        std::vector<std::string> args;
        bool trusted;
    };
    // The server cannot be started without XInput, so only XTest is taken away.
    for (const Case& c : {Case{{}, true}, Case{{"-extension", "XTEST"}, false}}) {
        XServer server(c.args);
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        if (!server.answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server.display();
        X11AccessibilityTrust trust(server.display());
        EXPECT_EQ(trust.is_trusted(), c.trusted) << (c.args.empty() ? "plain" : c.args[1]);
        EXPECT_EQ(trust.prompt(), c.trusted);
    }
}

TEST(FakeAccessibilityTrust, FollowsItsScriptAndCounts) {
    FakeAccessibilityTrust trust({false, true});
    EXPECT_FALSE(trust.is_trusted());
    EXPECT_TRUE(trust.prompt());  // what the next question would answer
    EXPECT_TRUE(trust.is_trusted());
    EXPECT_TRUE(trust.is_trusted());  // the last answer repeats
    EXPECT_EQ(trust.trust_queries(), 3);
    EXPECT_EQ(trust.prompts(), 1);
}

}  // namespace
}  // namespace tovra::platform
