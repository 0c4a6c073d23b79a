/*
 * Starts child processes in process groups of their own and builds a throwaway desktop out of two
 * of them, an X server and a session bus. Each of the two reports its address through a pipe on
 * descriptor 3, and the constructor turns both answers into the environment that every program
 * started on the desktop receives. Program output is appended to files in the desktop's root
 * folder and read back from there. Processes that no Process object holds are found through /proc
 * by the runtime folder in their environment.
 */
#include "e2e/desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <format>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program; the Process constructor copies from it what a
// child may inherit.
extern char** environ;

namespace tovra::e2e {
namespace {

// Variables of the test's own environment that must not reach the desktop's
// programs: they would point them at the machine's display, bus or an
// automation server.
const std::set<std::string> withheld = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "WEBKIT_INSPECTOR_SERVER",
    "TOVRA_E2E_ALLOW_AUTOMATION",
    "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "HOME", "SHELL",
};

// Returns the first line without its newline. At the limit, at end of file or on a read error it
// returns what has arrived, so an empty result means that nothing came, which the callers treat as
// a failed start.
std::string read_line_from(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd wait{.fd = fd, .events = POLLIN, .revents = 0};
        // A poll that was interrupted or ran out goes back to the deadline check, which works out
        // the remaining time anew.
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (const auto end = text.find('\n'); end != std::string::npos) text.resize(end);
    return text;
}

// Whether bubblewrap can build its sandbox here; inside the build
// environment's chroot it cannot, and WebKit must run without it.
bool sandbox_works() {
    // The probe runs once per test process and its answer is kept for later desktops. A probe that
    // does not end in time has no status, so it compares unequal to 0 and counts as no.
    static const bool works = [] {
        try {
            Process probe({"bwrap", "--ro-bind", "/", "/", "--dev", "/dev", "true"}, {}, "/dev/null");
            return probe.wait(std::chrono::seconds(10)) == 0;
        } catch (const std::exception&) {
            return false;
        }
    }();
    return works;
}

}  // namespace

// Builds the child's whole environment and argument list before spawning. The child inherits the
// test's variables except the withheld ones and those given here; a non-negative extra_fd becomes
// its descriptor 3.
Process::Process(const std::vector<std::string>& argv, const Environment& environment,
                 const std::filesystem::path& output, int extra_fd) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        bool replaced = withheld.contains(name);
        // Dropping the inherited entry keeps each name single: with GDK_BACKEND=wayland outside
        // and x11 given, the child sees x11 alone.
        for (const auto& [key, value] : environment) replaced = replaced || key == name;
        if (!replaced) entries.push_back(text);
    }
    for (const auto& [key, value] : environment) entries.push_back(key + "=" + value);
    std::vector<char*> envp;
    // Pointers are taken only once the list is complete, since a later push_back could move the
    // strings and leave them dangling.
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> args_p;
    for (auto& arg : args) args_p.push_back(arg.data());
    args_p.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the opening of descriptor 1, so that errors land in the same file as normal
    // output.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (extra_fd >= 0) posix_spawn_file_actions_adddup2(&actions, extra_fd, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets stop() signal
    // the negative pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    const int failed = ::posix_spawnp(&pid_, args_p[0], &actions, &attributes, args_p.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(failed));
}

// The source is left with pid -1, which makes its wait and stop do nothing, so only one object
// ever signals the child.
Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), reaped_(other.reaped_), status_(other.status_) {}

// The child held so far is stopped first, which can take several seconds if it ignores SIGTERM.
Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        reaped_ = other.reaped_;
        status_ = other.status_;
    }
    return *this;
}

Process::~Process() { stop(); }

// Answers nothing both for an object without a child and for a child still running at the limit. A
// child can be reaped only once, so its status is kept and later calls return it at once.
std::optional<int> Process::wait(std::chrono::milliseconds limit) {
    if (pid_ < 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!reaped_) {
        int raw = 0;
        const pid_t ended = ::waitpid(pid_, &raw, WNOHANG);
        if (ended == pid_) {
            reaped_ = true;
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        // Checked after waitpid, so even a limit of zero notices a child that has already ended.
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        ::usleep(20'000);
    }
    return status_;
}

// Signals the whole group, so helpers the program started in it are reached too. After the child
// has been reaped its pid may belong to another process, so nothing is sent then.
void Process::stop() {
    if (pid_ < 0 || reaped_) return;
    ::kill(-pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
        ::kill(-pid_, SIGKILL);
        wait(std::chrono::seconds(5));
    }
}

// The display and the bus must both be up before the environment can be written, as it holds their
// addresses. If a step throws, the members already built are destroyed, which stops an Xvfb that
// was started.
Desktop::Desktop(const std::string& screen) {
    // mkdtemp replaces the X characters in place, so it needs a writable string and the result is
    // read from it.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovra-e2e-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    root_ = pattern;
    for (const char* folder : {"data", "state", "cache", "config", "runtime", "home"})
        std::filesystem::create_directories(root_ / folder);
    ::chmod((root_ / "runtime").c_str(), 0700);

    int display_pipe[2];
    if (::pipe(display_pipe) != 0) throw std::runtime_error("no pipe");
    // With -displayfd the server picks a free display number itself and writes it when ready, so
    // desktops running side by side do not collide. The parent then closes its write end, so a
    // server that dies gives end of file instead of a full wait.
    xvfb_ = Process({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, {},
                    root_ / "xvfb.log", display_pipe[1]);
    ::close(display_pipe[1]);
    const std::string number = read_line_from(display_pipe[0], std::chrono::seconds(30));
    ::close(display_pipe[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    // A reported line of "99" becomes the display ":99".
    display_ = ":" + number;

    int bus_pipe[2];
    if (::pipe(bus_pipe) != 0) throw std::runtime_error("no pipe");
    // --nofork keeps the daemon a direct child, which Process needs in order to wait for it and
    // stop it.
    bus_ = Process({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=3"},
                   {{"XDG_RUNTIME_DIR", (root_ / "runtime").string()}}, root_ / "dbus.log", bus_pipe[1]);
    ::close(bus_pipe[1]);
    const std::string bus = read_line_from(bus_pipe[0], std::chrono::seconds(30));
    ::close(bus_pipe[0]);
    if (bus.empty()) throw std::runtime_error("dbus-daemon did not start");

    // processes_named recognises this desktop's programs by the XDG_RUNTIME_DIR entry, so its
    // value must stay the same text there and here.
    environment_ = {
        {"DISPLAY", display_},
        {"DBUS_SESSION_BUS_ADDRESS", bus},
        {"XDG_DATA_HOME", (root_ / "data").string()},
        {"XDG_STATE_HOME", (root_ / "state").string()},
        {"XDG_CACHE_HOME", (root_ / "cache").string()},
        {"XDG_CONFIG_HOME", (root_ / "config").string()},
        {"XDG_RUNTIME_DIR", (root_ / "runtime").string()},
        {"HOME", (root_ / "home").string()},
        {"SHELL", "/bin/sh"},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        // No GPU here: WebKit draws without compositing.
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        // The application allows WebKitWebDriver's automation only when asked.
        {"TOVRA_E2E_ALLOW_AUTOMATION", "1"},
    };
    if (!sandbox_works()) environment_.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
}

Desktop::~Desktop() {
    // Programs on the display end with it.
    xvfb_.stop();
    bus_.stop();
    // Any value, even an empty one, keeps the folder with its logs for inspection.
    if (!std::getenv("TOVRA_E2E_KEEP")) {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

std::filesystem::path Desktop::log_file() const { return root_ / "state" / "com.tovra.app" / "logs" / "tovra.log"; }

std::filesystem::path Desktop::data_dir() const { return root_ / "data" / "com.tovra.app"; }

// Does not wait. The returned Process owns the program, so a caller that drops it stops the
// program at once.
Process Desktop::start(const std::vector<std::string>& argv, const std::string& name) const {
    return Process(argv, environment_, root_ / (name + ".out"));
}

std::string Desktop::read_output(const std::string& name) const {
    std::ifstream in(root_ / (name + ".out"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::expected<std::string, std::string> Desktop::run(const std::vector<std::string>& argv, const std::string& name,
                                                    std::chrono::milliseconds limit) const {
    // Only this run's output: the file is appended to.
    std::error_code ignored;
    std::filesystem::remove(root_ / (name + ".out"), ignored);
    Process program = start(argv, name);
    const auto status = program.wait(limit);
    // Does nothing if the program has ended; otherwise it ends it before the output is read for
    // the message.
    program.stop();
    if (status == 0) return read_output(name);
    return std::unexpected(std::format("{} {}: {}", argv.front(),
                                       status ? std::format("ended with status {}", *status) : std::string("did not end"),
                                       read_output(name)));
}

// The environment in /proc is the one a process was started with, so children that inherited it
// are found as well, whoever started them.
std::vector<pid_t> Desktop::processes_named(const std::function<bool(const std::string&)>& pass) const {
    const std::string runtime = "XDG_RUNTIME_DIR=" + (root_ / "runtime").string();
    std::vector<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::error_code ignored;
        // An entry without a readable exe link, such as a plain file in /proc, reaches the filter
        // as an empty name.
        if (!pass(std::filesystem::read_symlink(entry.path() / "exe", ignored).filename().string())) continue;
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        std::string variable;
        // The entries are separated by NUL bytes, and the whole entry is compared, so a longer
        // path with the same beginning does not match.
        while (std::getline(environ, variable, '\0'))
            if (variable == runtime) {
                found.push_back(std::stoi(entry.path().filename().string()));
                break;
            }
    }
    return found;
}

bool Desktop::application_running() const {
    const std::string program = app_binary().filename().string();
    return !processes_named([&](const std::string& name) { return name == program; }).empty();
}

// The path is fixed when the tests are built, through the TOVRA_APP_BINARY macro.
std::filesystem::path app_binary() { return TOVRA_APP_BINARY; }

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tovra::e2e
