/*
 * Converts audio by running a separate program on temporary files. The input bytes are written to
 * one file, the program is started with its standard error tied to a pipe, and that pipe is
 * drained before the exit status is collected. Only an exit code of 0 leads to the output file
 * being read back. The temporary files and pipe ends are owned by local objects, so an early
 * return releases them too. The child leads its own process group, which the kill after a timeout
 * relies on.
 */
#include "transcription/external_converter.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <thread>
#include <utility>

#include "support/app_paths.h"
#include "support/debug_format.h"
#include "support/os_error.h"
#include "support/program_path.h"
#include "support/unique_fd.h"
#include "support/utf8.h"

// Passed to the child, which thus gets the environment of this process.
extern char** environ;

namespace tovra::transcription {
namespace {

using Clock = std::chrono::steady_clock;

// A file created with a unique name, closed and removed when dropped.
class TempFile {
public:
    // mkostemps needs the six X right before the suffix, hence the suffix length. It replaces them
    // inside name, so name holds the real path afterwards. The close-on-exec flag keeps the
    // descriptor out of the started program.
    static std::expected<TempFile, std::string> create(const std::filesystem::path& folder, std::string_view suffix) {
        std::string name = (folder / ".tmpXXXXXX").string();
        name += suffix;
        const int fd = ::mkostemps(name.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
        if (fd < 0) return std::unexpected(last_os_error_text());
        return TempFile(UniqueFd(fd), std::move(name));
    }
    // The path is exchanged for an empty one because an empty path tells the destructor that there
    // is nothing to remove. Otherwise the moved-from object could delete the file while the new
    // owner still uses it.
    TempFile(TempFile&& other) noexcept : fd_(std::move(other.fd_)), path_(std::exchange(other.path_, {})) {}
    TempFile& operator=(TempFile&&) = delete;
    ~TempFile() {
        fd_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    TempFile(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}

    UniqueFd fd_;
    std::string path_;
};

// A single write may take only part of the data: if 60 of 100 bytes are taken, the next round
// offers the other 40. An interrupted call is repeated, and empty input succeeds without a call.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error_text());
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

// Reads until the end of the file is reported, so the size need not be known beforehand. An empty
// file gives an empty vector and not an error.
std::expected<std::vector<std::uint8_t>, std::string> read_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(last_os_error_text());
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[1 << 16];
    while (true) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error_text());
        }
        if (got == 0) return out;
        out.insert(out.end(), buffer, buffer + got);
    }
}

// The status is the raw value from waitpid and has to be decoded with the WIFEXITED family of
// macros.
struct Finished {
    int status = 0;
    std::string standard_error;
};

// The process ran past its limit; it has been killed and reaped.
struct TimedOut {};

// Collects standard error until it closes and waits for the process, both
// within the deadline; past it the whole process group is killed and reaped.
std::expected<Finished, TimedOut> wait_for(pid_t pid, UniqueFd error_pipe, Clock::time_point deadline) {
    std::string standard_error;
    // Rounding up keeps a remainder of 0.3 ms from becoming 0, which would make poll return at
    // once over and over. The lower bound matters because a negative timeout makes poll wait
    // without limit.
    const auto remaining_ms = [&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    };
    bool timed_out = false;
    // Standard error is read before the process is waited for, since a child that fills the pipe
    // would block in its write and never exit.
    while (error_pipe.get() >= 0) {
        pollfd watched{error_pipe.get(), POLLIN, 0};
        const int ready = ::poll(&watched, 1, remaining_ms());
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0 && Clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        char buffer[4096];
        const ssize_t got = ::read(error_pipe.get(), buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A result of 0 means that the last write end has been closed. A read error also ends the
        // collecting, but the exit status still decides about success.
        if (got <= 0) {
            error_pipe.reset();
            break;
        }
        standard_error.append(buffer, static_cast<std::size_t>(got));
    }

    int status = 0;
    // A process can close standard error and keep running, so it is checked every 2 ms instead of
    // with a blocking wait. The status 1 << 8 used below is the encoding of a normal exit with
    // code 1.
    while (!timed_out) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return Finished{status, std::move(standard_error)};
        // Lost track of it (reaped elsewhere): count it as failed.
        if (done < 0 && errno != EINTR) return Finished{1 << 8, std::move(standard_error)};
        if (Clock::now() >= deadline) {
            timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    ::kill(-pid, SIGKILL);
    // The blocking wait collects the killed child so that no zombie stays behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(TimedOut{});
}

// Keeps the plain error number so that the caller can tell a missing program from other failures.
struct SpawnFailure {
    int error_number;
};

std::expected<pid_t, SpawnFailure> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                         int error_write_end) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate on descriptor 2 does not inherit close-on-exec, so it survives into the
    // program while the original write end is closed there.
    posix_spawn_file_actions_adddup2(&actions, error_write_end, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // Blocked and ignored signals would carry over into the new program. It starts with nothing
    // blocked and with the default action for SIGPIPE.
    posix_spawnattr_setsigmask(&attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // Its own process group, so that a timeout can stop everything it started.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The entries point into program and arguments, which must stay unchanged until the spawn call
    // returns. The two extra slots are for the program name in front and the null pointer that
    // ends the list.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    await_program_path();
    pid_t pid = 0;
    // The error number is the return value; errno is not used for it.
    const int result = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) return std::unexpected(SpawnFailure{result});
    return pid;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, TranscriptionError> convert_with_external_converter(
    std::span<const std::uint8_t> audio, const ExternalConverter& converter) {
    const auto fail = [](std::string message) { return std::unexpected(TranscriptionError::audio_read_error(std::move(message))); };
    const std::filesystem::path folder = converter.temp_folder.empty() ? temp_dir() : converter.temp_folder;

    auto input = TempFile::create(folder, ".audio");
    if (!input) return fail("Failed to create temp file: " + input.error());
    if (auto written = write_all(input->fd(), audio); !written) return fail("Failed to write audio data: " + written.error());
    auto output = TempFile::create(folder, ".wav");
    if (!output) return fail("Failed to create output file: " + output.error());

    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return fail("Failed to run ffmpeg: " + last_os_error_text());
    UniqueFd read_end(pipe_ends[0]);
    UniqueFd write_end(pipe_ends[1]);

    // The output file already exists, because creating the temporary file made it, so -y is needed
    // to let ffmpeg overwrite it. Each path is one argument of its own, so spaces in it need no
    // quoting.
    const std::vector<std::string> arguments = {"-i", input->path(), "-ar", "16000", "-ac", "1",
                                                "-c:a", "pcm_s16le", "-y", output->path()};
    const auto started = Clock::now();
    auto pid = spawn(converter.program, arguments, write_end.get());
    // This process must give up its write end, or the pipe would never report its end even after
    // the child has exited.
    write_end.reset();
    if (!pid) {
        if (pid.error().error_number == ENOENT)
            return std::unexpected(TranscriptionError::ffmpeg_not_found_error(
                "FFmpeg is not installed. Install FFmpeg to convert audio formats for local transcription."));
        return fail("Failed to run ffmpeg: " + os_error_text(pid.error().error_number));
    }

    auto finished = wait_for(*pid, std::move(read_end), started + converter.time_limit);
    if (!finished) return fail("FFmpeg conversion timed out after " + debug_duration(converter.time_limit));
    // The exit code has a meaning only after a normal exit, so that is tested first; death by a
    // signal counts as failure. The output file exists from the start, so its presence proves
    // nothing.
    if (!WIFEXITED(finished->status) || WEXITSTATUS(finished->status) != 0)
        return fail("FFmpeg conversion failed: " + utf8_lossy(finished->standard_error));

    auto converted = read_file(output->path());
    if (!converted) return fail("Failed to read converted audio: " + converted.error());
    return std::move(*converted);
}

}  // namespace tovra::transcription
