/*
 * Reads CPU times from /proc twice, a window apart, and prints the growth per second of wall time
 * for each state the application is put in. A measurement lists the root process with its
 * descendants, takes a reading of their threads, sleeps, reads again and matches the two by thread
 * path. The run goes from a set-up launch to the static page, then to one application start per
 * group of states. The static page stays open throughout, because a later step hands it the focus.
 * Errors travel up as text and end the run at the first failing step.
 */
#include "bench/screens/idle_cpu.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <format>
#include <functional>
#include <fstream>
#include <map>
#include <print>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/configured_start.h"
#include "e2e/x11_windows.h"

namespace tovra::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long home is left to settle (start-up work, the first paints) before
// a window is measured.
constexpr auto settle = 8s;

struct ProcessTimes {
    std::string name;
    double cpu_seconds = 0;  // user + system, all threads
    pid_t parent = 0;
};

// Parses one stat line of a process or a thread, as both have the same layout. Empty or cut-off
// text gives nullopt, which is also how a process that has already gone shows up.
std::optional<ProcessTimes> read_times_from(std::istream& in) {
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto name_start = stat.find('(');
    // The last parenthesis ends the name, since a name may itself hold spaces and parentheses: "7
    // (a) b) S 1" gives "a) b", and the fields start at "S".
    const auto name_end = stat.rfind(')');
    if (name_start == std::string::npos || name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 2));
    // From field 3 (state): 4 is the parent, 14 and 15 user and system time.
    std::vector<std::string> values;
    // values[i] is field i + 3, so index 1 is the parent and 11 and 12 are the two times; 13
    // values are just enough to reach the last of them.
    for (std::string field; values.size() < 13 && fields >> field;) values.push_back(field);
    if (values.size() < 13) return std::nullopt;
    // The kernel counts in clock ticks. At 100 ticks per second, 250 user and 50 system ticks make
    // 3 s, and nothing shorter than 10 ms can be seen.
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    return ProcessTimes{.name = stat.substr(name_start + 1, name_end - name_start - 1),
                        .cpu_seconds = (std::stod(values[11]) + std::stod(values[12])) / tick,
                        .parent = static_cast<pid_t>(std::stol(values[1]))};
}

std::optional<ProcessTimes> read_times(pid_t pid) {
    std::ifstream in(std::format("/proc/{}/stat", pid));
    return read_times_from(in);
}

// The process and everything it started (the web views' processes).
std::vector<pid_t> family_of(pid_t root) {
    // One pass over /proc records each process's parent; the tree is then walked in this map,
    // without reading /proc again.
    std::map<pid_t, pid_t> parents;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        pid_t pid = 0;
        const std::string name = entry.path().filename().string();
        // Entries that don't start with a number, such as "self", are not processes.
        if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
        if (const auto times = read_times(pid)) parents[pid] = times->parent;
    }
    std::vector<pid_t> family{root};
    // The list grows while it is walked, so children found here get their own children looked up
    // later. With 11 started by 10 and 12 by 11, root 10 gives 10, 11, 12. The index stays valid
    // when push_back moves the storage, which an iterator would not. The root is in the list even
    // if it has ended.
    for (std::size_t i = 0; i < family.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == family[i]) family.push_back(pid);
    return family;
}

// The total and its breakdown come from the same differences, so the values in by_thread add up to
// ms_per_s.
struct Cost {
    double ms_per_s = 0;
    std::map<std::string, double> by_thread;  // ms per second of each program's threads, by name
};

// Every thread of the family, by its /proc path.
std::map<std::string, ProcessTimes> thread_times(const std::vector<pid_t>& family) {
    std::map<std::string, ProcessTimes> threads;
    for (pid_t pid : family) {
        const auto program = read_times(pid);
        if (!program) continue;
        // With an error code, a process that ended after its name was read gives an empty loop
        // instead of an exception.
        std::error_code missing;
        for (const auto& task : fs::directory_iterator(std::format("/proc/{}/task", pid), missing)) {
            pid_t tid = 0;
            const std::string name = task.path().filename().string();
            if (std::from_chars(name.data(), name.data() + name.size(), tid).ec != std::errc()) continue;
            std::ifstream in(task.path() / "stat");
            if (auto times = read_times_from(in)) {
                // The program's name goes in front, since different programs can have threads of
                // the same name.
                times->name = program->name + "/" + times->name;
                // Keyed by path, such as /proc/10/task/12, because names repeat within a process
                // and the two readings must be matched thread by thread.
                threads[task.path().string()] = *times;
            }
        }
    }
    return threads;
}

// CPU time per second of wall time of the family over the window.
Cost measure(pid_t root, std::chrono::seconds window) {
    // The family is listed once, so both readings cover the same processes; one started during the
    // window is not counted.
    const auto family = family_of(root);
    const auto before = thread_times(family);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    // Divides by the time that really passed, as a sleep may overrun. 0.6 s of CPU time over 60 s
    // gives 10 ms/s.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto after = thread_times(family);
    Cost cost;
    for (const auto& [path, then] : before) {
        const auto now = after.find(path);
        // A thread that ended within the window has no second reading, and one that began in it
        // has no first; neither adds to the cost.
        if (now == after.end()) continue;
        const double ms = (now->second.cpu_seconds - then.cpu_seconds) * 1e3 / wall;
        cost.ms_per_s += ms;
        cost.by_thread[then.name] += ms;
    }
    return cost;
}

void print_cost(std::string_view what, const Cost& cost) {
    std::println("  {:<44} {:7.1f} ms/s  ({})", what, cost.ms_per_s, load_average());
    std::vector<std::pair<double, std::string>> busiest;
    // Threads below 0.5 ms/s are left out of the list to keep it short, but remain in the total
    // above. The cost comes first in the pair so that sorting puts the busiest thread first.
    for (const auto& [name, ms] : cost.by_thread)
        if (ms >= 0.5) busiest.emplace_back(ms, name);
    std::ranges::sort(busiest, std::greater{});
    std::string parts;
    for (const auto& [ms, name] : busiest) parts += std::format("  {} {:.1f}", name, ms);
    if (!parts.empty()) std::println("    threads:{}", parts);
}

// A program of this desktop that stops with the object.
struct Running {
    e2e::Process process;
    pid_t pid() const { return process.pid(); }
};

// Waits up to 60 s for a window that both exists and is viewable. The id is read only after
// success, when the last check has filled it.
std::expected<unsigned long, std::string> wait_for_window(e2e::X11Windows& x11, const std::string& title) {
    std::optional<unsigned long> window;
    if (!e2e::eventually(
            [&] {
                window = x11.find(title);
                return window && x11.viewable(*window);
            },
            60s))
        return std::unexpected(std::format("no window \"{}\"", title));
    return *window;
}

// Asks again on each try while the focus is elsewhere, and succeeds only once the window is seen
// to have it, so a measurement cannot begin in the wrong state.
std::expected<void, std::string> focus(e2e::X11Windows& x11, unsigned long window) {
    if (!e2e::eventually([&] {
            if (!x11.has_focus(window)) x11.focus(window);
            return x11.has_focus(window);
        }))
        return std::unexpected("the window did not take the focus");
    return {};
}

// The application started the way a person starts it (no WebDriver), on a
// machine already set up: it opens on home.
class Application {
public:
    // The prefix is put before the program on the command line, so {"env", "-u", NAME} starts it
    // without that variable. Returns only after the window is up and the settling time is over, so
    // callers can measure at once.
    static std::expected<std::unique_ptr<Application>, std::string> start(const SetUpMachine& machine,
                                                                          e2e::X11Windows& x11,
                                                                          std::vector<std::string> prefix = {}) {
        std::unique_ptr<Application> app(new Application());
        prefix.push_back(e2e::app_binary().string());
        app->process_ = machine.desktop().start(prefix, "idle-application");
        const auto window = wait_for_window(x11, "Tovra");
        if (!window) return std::unexpected(window.error() + ": " + machine.desktop().read_output("idle-application"));
        app->window_ = *window;
        const auto pid = machine.application_pid();
        if (!pid) return std::unexpected(pid.error());
        app->pid_ = *pid;
        std::this_thread::sleep_for(settle);
        return app;
    }

    ~Application() {
        // Listed before the stop: once the parent has ended, its children get another parent and
        // could no longer be found from pid_.
        const auto family = family_of(pid_);
        process_.stop();
        for (pid_t pid : family) ::kill(pid, SIGKILL);
    }

    pid_t pid() const { return pid_; }
    unsigned long window() const { return window_; }

private:
    Application() = default;
    e2e::Process process_;
    pid_t pid_ = 0;
    unsigned long window_ = 0;
};

// GTK's own switch for animations, read at start from the user's settings
// file; WebKit answers prefers-reduced-motion from it.
class ReducedMotion {
public:
    // Must be constructed before the application starts. The temporary stream closes at the end of
    // its statement, so the setting is in the file by then.
    explicit ReducedMotion(const fs::path& config_home) : file_(config_home / "gtk-3.0" / "settings.ini") {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_) << "[Settings]\ngtk-enable-animations=false\n";
    }
    ~ReducedMotion() {
        std::error_code ignored;
        fs::remove(file_, ignored);
    }

private:
    fs::path file_;
};

}  // namespace

// Prints as it goes, so lines already measured remain when a later step fails. Each block ends its
// application before the next starts, which keeps the search by window title from finding the
// earlier one.
std::expected<void, std::string> run_idle_cpu(SetUpMachine& machine, int seconds) {
    const std::chrono::seconds window(seconds);
    // The first launch stores the set-up; the measured ones find it.
    {
        auto driver = machine.launch_configured();
        if (!driver) return std::unexpected(driver.error());
        if (const auto quit = e2e::quit_application(*driver, machine.desktop()); !quit)
            return std::unexpected(quit.message());
    }
    e2e::X11Windows x11(machine.desktop().display());
    std::println("idle on home, CPU time of all the application's processes per second, over {} s each:", seconds);

    // The floor: a static page in WebKitGTK's web view, alone on the display.
    // It stays afterwards as the window that takes the focus from the
    // application's.
    Running floor{machine.desktop().start({TOVRA_STATIC_PAGE_BINARY}, "static-page")};
    const auto floor_window = wait_for_window(x11, "Static Page");
    if (!floor_window) return std::unexpected(floor_window.error() + ": " + machine.desktop().read_output("static-page"));
    if (const auto focused = focus(x11, *floor_window); !focused) return std::unexpected(focused.error());
    std::this_thread::sleep_for(settle);
    print_cost("floor: a static page in a WebKitGTK view", measure(floor.pid(), window));

    {
        auto app = Application::start(machine, x11);
        if (!app) return std::unexpected(app.error());
        // The first window after the focus comes holds the voice button's
        // few breaths; the second is what stays.
        if (const auto focused = focus(x11, (*app)->window()); !focused) return std::unexpected(focused.error());
        print_cost("window shown, focused: first window", measure((*app)->pid(), window));
        print_cost("window shown, focused: next window", measure((*app)->pid(), window));
        if (const auto focused = focus(x11, *floor_window); !focused) return std::unexpected(focused.error());
        print_cost("window shown, another window focused", measure((*app)->pid(), window));
        // Closing hides the window while the process runs on, so the same pid can be measured once
        // the window is no longer viewable.
        x11.request_close((*app)->window());
        if (!e2e::eventually([&] { return !x11.viewable((*app)->window()); }))
            return std::unexpected("the window did not hide");
        print_cost("window hidden (closed to the tray)", measure((*app)->pid(), window));
    }
    {
        // Declared before the application so that it is destroyed after it, keeping the file in
        // place for the whole run.
        ReducedMotion reduced(machine.desktop().root() / "config");
        auto app = Application::start(machine, x11);
        if (!app) return std::unexpected(app.error());
        if (const auto focused = focus(x11, (*app)->window()); !focused) return std::unexpected(focused.error());
        print_cost("reduced motion, window shown, focused", measure((*app)->pid(), window));
    }
    {
        // What drawing through WebKit's compositor costs without a GPU.
        auto app = Application::start(machine, x11, {"env", "-u", "WEBKIT_DISABLE_COMPOSITING_MODE"});
        if (!app) return std::unexpected(app.error());
        if (const auto focused = focus(x11, (*app)->window()); !focused) return std::unexpected(focused.error());
        print_cost("compositing mode on, shown, focused: first", measure((*app)->pid(), window));
        print_cost("compositing mode on, shown, focused: next", measure((*app)->pid(), window));
    }
    // The goal is printed for the reader and not checked: a run above it still succeeds.
    std::println("  goal: window shown <= 10 ms/s");
    return {};
}

}  // namespace tovra::bench
