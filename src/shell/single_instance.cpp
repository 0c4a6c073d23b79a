#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <format>

#include <nlohmann/json.hpp>

#include "support/app_paths.h"
#include "support/os_error.h"

namespace tovra::shell {
namespace {

constexpr std::size_t max_message_bytes = 64 * 1024;
constexpr std::chrono::milliseconds lock_wait_limit{3000};
// How long a launch waits for the running instance to take it; a busy
// instance that has not answered by then still reads it later.
constexpr int handover_wait_ms = 2000;
// Connections to an instance that was ending, before the launch gives up
// and starts as a separate instance.
constexpr int handover_attempts = 5;
constexpr char launch_taken = 'k';

// An exclusive lock, tried until the limit has passed.
std::expected<void, std::string> lock_within(int fd, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return {};
        if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(last_os_error_text());
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(std::string("held by another process"));
        ::usleep(20'000);
    }
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof(address.sun_path)) return std::unexpected("socket path too long: " + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::expected<std::filesystem::path, std::string> single_instance_socket_path() {
    return app_runtime_dir().transform(
        [](const std::filesystem::path& folder) { return folder / (std::string(bundle_identifier) + ".sock"); });
}

std::string encode_launch(const Launch& launch) {
    return nlohmann::json{{"args", launch.args}, {"cwd", launch.cwd}}.dump(-1, ' ', false,
                                                                             nlohmann::json::error_handler_t::replace);
}

std::expected<Launch, std::string> decode_launch(std::string_view text) {
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::unexpected("not a launch message");
    Launch launch;
    const auto args = value.find("args");
    const auto cwd = value.find("cwd");
    if (args == value.end() || !args->is_array() || cwd == value.end() || !cwd->is_string())
        return std::unexpected("not a launch message");
    for (const auto& arg : *args) {
        if (!arg.is_string()) return std::unexpected("not a launch message");
        launch.args.push_back(arg.get<std::string>());
    }
    launch.cwd = cwd->get<std::string>();
    return launch;
}

InstanceClaim claim_single_instance(const std::filesystem::path& socket_path, const Launch& launch) {
    auto address = socket_address(socket_path);
    if (!address) return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = address.error()};

    // Serialise concurrent claims, so two first launches cannot both replace
    // a stale socket and both listen. A claim takes milliseconds; a lock held
    // longer is stuck, and start-up goes on as a separate instance rather
    // than wait for ever.
    const std::string lock_path = socket_path.string() + ".lock";
    Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0)
        return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = "lock file: " + last_os_error_text()};
    if (auto locked = lock_within(lock.get(), lock_wait_limit); !locked)
        return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = "lock file: " + locked.error()};

    int connect_error = 0;
    for (int attempt = 1;; ++attempt) {
        Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (client.get() < 0)
            return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = last_os_error_text()};
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
            connect_error = errno;
            break;
        }
        if (!peer_is_same_user(client.get()))
            return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = "the socket belongs to another user"};
        // A send can fail when the instance closes meanwhile: that is an
        // instance ending, like a close without an answer.
        if (write_all(client.get(), encode_launch(launch)) && ::shutdown(client.get(), SHUT_WR) == 0) {
            pollfd wait{.fd = client.get(), .events = POLLIN, .revents = 0};
            if (::poll(&wait, 1, handover_wait_ms) <= 0)
                return {.kind = InstanceClaim::Kind::handed_over, .listen_fd = -1, .detail = {}};
            char answer = 0;
            if (::recv(client.get(), &answer, 1, 0) == 1 && answer == launch_taken)
                return {.kind = InstanceClaim::Kind::handed_over, .listen_fd = -1, .detail = {}};
        }
        // An instance that keeps reading launches without answering is
        // alive (one of an earlier version answers nothing): it has them.
        if (attempt == handover_attempts) return {.kind = InstanceClaim::Kind::handed_over, .listen_fd = -1, .detail = {}};
        ::usleep(100'000);
    }
    if (connect_error != ENOENT && connect_error != ECONNREFUSED)
        return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = os_error_text(connect_error)};

    // Nobody listens: a socket file left behind by a crashed instance is
    // removed, but only one of our own.
    struct stat info{};
    if (::lstat(socket_path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
            return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = "the socket path is taken by another file"};
        ::unlink(socket_path.c_str());
    }
    Fd server(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (server.get() < 0) return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = last_os_error_text()};
    const mode_t previous = ::umask(0177);
    const int bound = ::bind(server.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    ::umask(previous);
    if (bound != 0 || ::listen(server.get(), 8) != 0)
        return {.kind = InstanceClaim::Kind::separate, .listen_fd = -1, .detail = last_os_error_text()};
    return {.kind = InstanceClaim::Kind::listening, .listen_fd = server.release(), .detail = {}};
}

void acknowledge_launch(int connection_fd) { (void)write_all(connection_fd, std::string_view(&launch_taken, 1)); }

void stop_listening(int listen_fd, const std::filesystem::path& socket_path) {
    if (listen_fd < 0) return;
    // While this socket listens nobody replaces the file, so it is still
    // this instance's own.
    ::unlink(socket_path.c_str());
    ::close(listen_fd);
}

std::expected<Launch, std::string> receive_launch(int connection_fd, std::chrono::milliseconds timeout) {
    if (!peer_is_same_user(connection_fd)) return std::unexpected("peer of another user");
    std::string message;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected("timed out");
        pollfd wait{.fd = connection_fd, .events = POLLIN, .revents = 0};
        const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::unexpected("timed out");
        const ssize_t got = ::recv(connection_fd, buffer, sizeof buffer, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error_text());
        }
        if (got == 0) break;
        message.append(buffer, static_cast<std::size_t>(got));
        if (message.size() > max_message_bytes) return std::unexpected("message too long");
    }
    return decode_launch(message);
}

}  // namespace tovra::shell
