/*
 * Launches a program with its standard output on a pipe and hands back a RunningChild that owns
 * the process id and the read end. collect checks the pipe and the process in turn until the child
 * has ended, then drains what is left, or kills it once the deadline has passed. A pid_ above 0
 * means a child still to be reaped and an output_fd_ of 0 or more a descriptor still to be closed;
 * -1 marks either as given up.
 */
#include "app/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "support/os_error.h"

extern char** environ;

namespace tovra::app {
namespace {

// Pairs each init with its destroy, so every return from start_child releases both.
struct SpawnActions {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    SpawnActions() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnActions() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

int wait_for(pid_t pid) {
    int status = 0;
    // A signal that interrupts the wait gives EINTR, which only starts it again.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::expected<RunningChild, std::string> start_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    if (argv.empty()) return std::unexpected(os_error_text(EINVAL));
    int pipe_fds[2];
    // O_CLOEXEC keeps both ends out of programs started meanwhile. The copy that dup2 makes on
    // descriptor 1 lacks the flag and survives the exec.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::unexpected(last_os_error_text());

    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    // Blocked and ignored signals are inherited through exec. The empty mask and the default
    // handling set below free the child from what this process changed.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&spawn.attributes, flags);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&spawn.attributes, &none);
    sigset_t defaults;
    sigfillset(&defaults);
    posix_spawnattr_setsigdefault(&spawn.attributes, &defaults);

    std::vector<std::string> environment_entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        bool replaced = false;
        // The name must be followed by "=": replacing PATH drops "PATH=/bin" but keeps "PATHS=x".
        for (const auto& [name, value] : options.environment)
            if (text.starts_with(name) && text.size() > name.size() && text[name.size()] == '=') replaced = true;
        if (!replaced) environment_entries.emplace_back(text);
    }
    for (const auto& [name, value] : options.environment) environment_entries.push_back(name + "=" + value);
    // Pointers are taken only once the entries are complete, as a growing vector would move the
    // strings they point into.
    std::vector<char*> envp;
    for (auto& entry : environment_entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = argv;
    std::vector<char*> args;
    for (auto& argument : arguments) args.push_back(argument.data());
    args.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp returns the error number itself. The parent's write end is closed right after,
    // or reading would never reach the end of the pipe.
    const int spawned = ::posix_spawnp(&pid, args[0], &spawn.actions, &spawn.attributes, args.data(), envp.data());
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::unexpected(os_error_text(spawned));
    }

    return RunningChild(pid, pipe_fds[0], options);
}

RunningChild::RunningChild(int pid, int output_fd, const ChildOptions& options)
    : pid_(pid),
      output_fd_(output_fd),
      deadline_(options.time_limit ? std::optional(std::chrono::steady_clock::now() + *options.time_limit)
                                   : std::nullopt),
      new_session_(options.new_session),
      max_output_bytes_(options.max_output_bytes) {}

// The source is left with -1 in both handles, so its destructor does nothing.
RunningChild::RunningChild(RunningChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      deadline_(other.deadline_),
      new_session_(other.new_session_),
      max_output_bytes_(other.max_output_bytes_) {}

RunningChild::~RunningChild() {
    if (pid_ > 0) kill_and_reap();
}

void RunningChild::kill_and_reap() {
    if (output_fd_ >= 0) ::close(std::exchange(output_fd_, -1));
    // A child in its own session leads its process group: end the group.
    ::kill(new_session_ ? -pid_ : pid_, SIGKILL);
    // Reaping leaves no zombie, and the -1 keeps the destructor from signalling this id again.
    wait_for(std::exchange(pid_, -1));
}

std::expected<ChildOutput, std::string> RunningChild::collect() {
    // A second call arrives here, since the first one gave up the process id.
    if (pid_ <= 0) return std::unexpected(os_error_text(ECHILD));
    ChildOutput output;
    const auto append = [&](const char* data, ssize_t size) {
        // Output past the limit is still read but dropped, so the child does not stall on a full
        // pipe.
        if (output.stdout_bytes.size() < max_output_bytes_)
            output.stdout_bytes.append(data, static_cast<std::size_t>(size));
    };
    char buffer[8192];
    std::optional<int> status;
    bool open = true;
    // Reads until the child has ended. The pipe alone is not enough: a
    // program the child left running may hold it open long after.
    while (!status) {
        // Bounds each round, so the deadline and the child's end are looked at regularly even when
        // no output comes.
        int wait_ms = open ? 50 : 10;
        if (deadline_ && std::chrono::steady_clock::now() >= *deadline_) break;
        if (open) {
            pollfd readable{.fd = output_fd_, .events = POLLIN, .revents = 0};
            if (::poll(&readable, 1, wait_ms) > 0) {
                const ssize_t got = ::read(output_fd_, buffer, sizeof buffer);
                if (got > 0)
                    append(buffer, got);
                else if (got == 0 || errno != EINTR)
                    open = false;
            }
        } else {
            ::usleep(static_cast<useconds_t>(wait_ms) * 1000);
        }
        int raw = 0;
        // WNOHANG gives 0 while the child runs, and the loop goes on.
        const pid_t ended = ::waitpid(pid_, &raw, WNOHANG);
        if (ended == pid_) status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    if (!status) {
        kill_and_reap();
        return std::unexpected(std::string("timed out"));
    }
    // waitpid has reaped the child, so its id may be reused and must not be signalled any more.
    pid_ = -1;
    // Whatever the child wrote before it ended is still in the pipe.
    ::fcntl(output_fd_, F_SETFL, O_NONBLOCK);
    // The pipe no longer blocks: when another program still holds it open, read fails once it is
    // empty and the loop ends.
    for (ssize_t got; open && (got = ::read(output_fd_, buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        append(buffer, got);
    }
    ::close(std::exchange(output_fd_, -1));
    output.exit_status = *status;
    return output;
}

std::expected<ChildOutput, std::string> run_child(const std::vector<std::string>& argv, const ChildOptions& options) {
    return start_child(argv, options).and_then([](RunningChild child) { return child.collect(); });
}

}  // namespace tovra::app
