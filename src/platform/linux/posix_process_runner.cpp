#include "platform/linux/posix_process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

#include "support/program_path.h"
#include "support/unique_fd.h"

extern char** environ;

namespace tovra::platform {
namespace {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, int> make_pipe() {
    int fds[2];
    // Close-on-exec, so that children started meanwhile by other threads do
    // not hold our ends open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Spawn attributes that give the child default signal handling and an
// empty signal mask, whatever this process has set up for itself.
class SpawnAttributes {
public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&attributes_);
        sigset_t all;
        sigset_t none;
        ::sigfillset(&all);
        ::sigemptyset(&none);
        ::posix_spawnattr_setsigdefault(&attributes_, &all);
        ::posix_spawnattr_setsigmask(&attributes_, &none);
        ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

class FileActions {
public:
    FileActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    return argv;
}

bool has_nul(const std::string& text) { return text.find('\0') != std::string::npos; }

std::expected<pid_t, int> start(const std::string& program, const std::vector<std::string>& args,
                                FileActions& actions) {
    // A C string ends at the first NUL: such an argument cannot be passed
    // as given.
    if (has_nul(program)) return std::unexpected(EINVAL);
    for (const auto& arg : args)
        if (has_nul(arg)) return std::unexpected(EINVAL);
    SpawnAttributes attributes;
    auto argv = argv_of(program, args);
    await_program_path();
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    if (error != 0) return std::unexpected(error);
    return pid;
}

ExitStatus wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    if (WIFEXITED(status)) return {WEXITSTATUS(status), std::nullopt};
    if (WIFSIGNALED(status)) return {std::nullopt, WTERMSIG(status)};
    return {};
}

// A captured stream: what is kept of it, and how much was dropped.
struct Captured {
    UniqueFd& fd;
    std::string& kept;
    std::size_t& dropped;
};

// Reads both pipes until each reports end of file, keeping at most limit
// bytes of each.
void drain(Captured out, Captured err, std::size_t limit) {
    std::array<char, 65536> buffer;
    while (out.fd.get() >= 0 || err.fd.get() >= 0) {
        std::array<pollfd, 2> polled{{{out.fd.get(), POLLIN, 0}, {err.fd.get(), POLLIN, 0}}};
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        const auto pump = [&](pollfd& entry, Captured& stream) {
            if (stream.fd.get() < 0 || entry.revents == 0) return;
            const ssize_t n = ::read(stream.fd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                const std::size_t got = static_cast<std::size_t>(n);
                const std::size_t kept = std::min(got, limit - std::min(limit, stream.kept.size()));
                stream.kept.append(buffer.data(), kept);
                stream.dropped += got - kept;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                stream.fd.reset();
            }
        };
        pump(polled[0], out);
        pump(polled[1], err);
    }
}

}  // namespace

std::expected<ProcessOutput, int> PosixProcessRunner::run(const ProcessRequest& request) {
    FileActions actions;
    if (request.input == Stdio::null) ::posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);

    const bool capture = request.output == Stdio::capture;
    Pipe out;
    Pipe err;
    if (capture) {
        auto out_pipe = make_pipe();
        if (!out_pipe) return std::unexpected(out_pipe.error());
        auto err_pipe = make_pipe();
        if (!err_pipe) return std::unexpected(err_pipe.error());
        out = std::move(*out_pipe);
        err = std::move(*err_pipe);
        ::posix_spawn_file_actions_adddup2(actions.get(), out.write.get(), 1);
        ::posix_spawn_file_actions_adddup2(actions.get(), err.write.get(), 2);
    } else if (request.output == Stdio::null) {
        ::posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
    }

    auto pid = start(request.program, request.args, actions);
    if (!pid) return std::unexpected(pid.error());

    ProcessOutput output;
    if (capture) {
        // Our copies of the write ends must go, or the reads never end.
        out.write.reset();
        err.write.reset();
        drain({out.read, output.stdout_bytes, output.stdout_dropped},
              {err.read, output.stderr_bytes, output.stderr_dropped}, request.capture_limit);
    }
    output.status = wait_for(*pid);
    return output;
}

std::expected<std::int32_t, int> PosixProcessRunner::spawn(const std::string& program,
                                                           const std::vector<std::string>& args) {
    FileActions actions;
    auto pid = start(program, args, actions);
    if (!pid) return std::unexpected(pid.error());
    {
        std::lock_guard lock(children_->mutex);
        children_->pids.insert(*pid);
    }
    // Nobody waits for the program, so a thread of its own does, and the
    // finished child does not stay behind as a zombie. It waits without
    // reaping first and forgets the id before reaping: while the id is in
    // the set it cannot belong to another process, so interrupt never
    // signals a stranger that took a recycled id.
    try {
        std::thread([children = children_, child = *pid] {
            siginfo_t info{};
            while (::waitid(P_PID, child, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
            }
            std::lock_guard forget(children->mutex);
            children->pids.erase(child);
            wait_for(child);
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the child is still started; it is reaped when
        // this process ends, and its id stays ours until then.
    }
    return static_cast<std::int32_t>(*pid);
}

std::expected<void, int> PosixProcessRunner::interrupt(std::int32_t pid) {
    std::lock_guard lock(children_->mutex);
    if (!children_->pids.contains(pid)) return std::unexpected(ESRCH);
    if (::kill(pid, SIGINT) != 0) return std::unexpected(errno);
    return {};
}

}  // namespace tovra::platform
