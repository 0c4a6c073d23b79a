#pragma once
// A private X server for tests, and waiting on X with a deadline. Include it
// after every other header: Xlib's macros clash with many of them.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

extern char** environ;

namespace tovra::test {

// Its display number comes back through -displayfd. It does not reset when
// its last client leaves, which would refuse the next connection for a
// moment.
class XvfbServer {
public:
    explicit XvfbServer(std::vector<std::string> extra_args = {}) {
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
    ~XvfbServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    const std::string& display() const { return display_; }

    // Whether the display name reaches this server: another machine-wide
    // server may answer on the same number through the abstract socket
    // name, which a separate file-system root does not hide.
    bool answers_as_ours() const {
        Display* connection = XOpenDisplay(display_.c_str());
        if (connection == nullptr) return false;
        const bool ours = DisplayWidth(connection, 0) == 1234 && DisplayHeight(connection, 0) == 567;
        XCloseDisplay(connection);
        return ours;
    }

    static bool installed() {
        for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
            if (std::filesystem::exists(std::filesystem::path(dir) / "Xvfb")) return true;
        return false;
    }

private:
    pid_t pid_ = 0;
    std::string display_;
};

inline constexpr std::chrono::seconds x_deadline{10};

// The next event of the connection, or none once the deadline has passed.
inline std::optional<XEvent> next_x_event(Display* display, std::chrono::steady_clock::time_point deadline) {
    while (XPending(display) == 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    XEvent event;
    XNextEvent(display, &event);
    return event;
}

// Asks again until the answer is yes or the deadline has passed.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + x_deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tovra::test
