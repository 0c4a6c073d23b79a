#pragma once
// One running instance per user: the first launch listens on a Unix socket
// named after the bundle identifier; a later launch hands its arguments and
// working folder to it and ends. Both sides check that the other end runs
// as the same user, so a socket planted by someone else is never trusted.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tovra::shell {

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    bool operator==(const Launch&) const = default;
};

// com.tovra.app.sock in the user's runtime folder (app_runtime_dir); an
// error when no private folder is to be had.
std::expected<std::filesystem::path, std::string> single_instance_socket_path();

struct InstanceClaim {
    enum class Kind {
        listening,  // this launch is the running instance; listen_fd accepts later launches
        handed_over,  // a running instance took the launch; this process should end
        separate,     // neither: go on as a separate instance (detail says why)
    };
    Kind kind = Kind::separate;
    int listen_fd = -1;  // owned by the caller when listening
    std::string detail;
};

// Hands the launch to a running instance, or becomes the one that listens.
// A socket file nobody answers on is replaced. Claims of two launches at the
// same moment are serialised by a lock file beside the socket; a lock held
// for more than a few seconds gives a separate instance, never a hang. An
// instance that closes the connection without acknowledging the launch was
// ending: the claim tries again, so a launch right after a quit starts the
// application instead of vanishing. A launch taken but unanswered a few
// times over counts as handed over.
InstanceClaim claim_single_instance(const std::filesystem::path& socket_path, const Launch& launch);

// Tells the later process that its launch was taken (after receive_launch).
void acknowledge_launch(int connection_fd);

// The running instance stops taking launches as it begins to end: the
// socket file goes first, then the listening socket is closed, so a later
// launch finds no instance and becomes the next one.
void stop_listening(int listen_fd, const std::filesystem::path& socket_path);

// Reads the launch a later process sent on an accepted connection, waiting
// at most `timeout`; refuses peers of another user.
std::expected<Launch, std::string> receive_launch(int connection_fd, std::chrono::milliseconds timeout);

std::string encode_launch(const Launch& launch);
std::expected<Launch, std::string> decode_launch(std::string_view text);

}  // namespace tovra::shell
