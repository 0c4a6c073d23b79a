/*
 * Drives the claim on a Unix socket that decides whether a launch becomes the listening instance,
 * hands itself to one that already listens, or runs separately. Most tests call
 * claim_single_instance on a socket in a fresh temporary folder and play the other party
 * themselves with raw accept, connect, flock or a symbolic link. Where both sides have to move at
 * once, the later claim runs through std::async while the test thread accepts. The last two tests
 * need no folder: they cover the socket path and the encoding of the launch message.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "shell/single_instance.h"

namespace tovra::shell {
namespace {

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovra-instance-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X's, so it needs the string's own writable
        // buffer.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        socket = folder / "com.tovra.app.sock";
    }
    void TearDown() override {
        for (int fd : open_fds) ::close(fd);
        std::filesystem::remove_all(folder);
    }
    // Hands a descriptor to TearDown for closing and returns it, so that a call can be wrapped in
    // place. A test that closes a kept descriptor itself must also take it off the list.
    int keep(int fd) {
        open_fds.push_back(fd);
        return fd;
    }

    std::filesystem::path folder;
    std::filesystem::path socket;
    std::vector<int> open_fds;
};

TEST_F(SingleInstanceTest, ALaterLaunchHandsItselfToTheRunningOne) {
    const InstanceClaim first = claim_single_instance(socket, {.args = {"tovra"}, .cwd = "/"});
    ASSERT_EQ(first.kind, InstanceClaim::Kind::listening) << first.detail;
    keep(first.listen_fd);

    const Launch second_launch{.args = {"tovra", "--ignored"}, .cwd = "/home/user/docs"};
    // The claim needs this thread to accept and acknowledge, so it cannot run here: it would wait
    // for an answer that nobody is left to give.
    auto second = std::async(std::launch::async, [&] { return claim_single_instance(socket, second_launch); });
    const int connection = keep(::accept(first.listen_fd, nullptr, nullptr));
    ASSERT_GE(connection, 0);
    EXPECT_EQ(receive_launch(connection, std::chrono::seconds(5)), second_launch);
    acknowledge_launch(connection);
    ::close(connection);
    // The connection was the last descriptor kept, so this drops exactly that one. Left in the
    // list, its number would be closed a second time in TearDown, when it may already belong to
    // another file.
    open_fds.pop_back();
    EXPECT_EQ(second.get().kind, InstanceClaim::Kind::handed_over);
}

// A launch right after a quit: the instance that is ending closes the
// connection without taking the launch and stops listening; the launch
// becomes the next instance instead of ending with it.
TEST_F(SingleInstanceTest, ALaunchThatAnEndingInstanceDidNotTakeBecomesTheNextInstance) {
    const InstanceClaim ending = claim_single_instance(socket, {});
    ASSERT_EQ(ending.kind, InstanceClaim::Kind::listening) << ending.detail;
    auto next = std::async(std::launch::async, [&] { return claim_single_instance(socket, {.args = {"tovra"}, .cwd = "/"}); });
    const int connection = ::accept(ending.listen_fd, nullptr, nullptr);
    ASSERT_GE(connection, 0);
    ::close(connection);
    stop_listening(ending.listen_fd, socket);
    const InstanceClaim claim = next.get();
    EXPECT_EQ(claim.kind, InstanceClaim::Kind::listening) << claim.detail;
    keep(claim.listen_fd);
}

TEST_F(SingleInstanceTest, ASocketLeftByAnEndedInstanceIsTakenOver) {
    const InstanceClaim crashed = claim_single_instance(socket, {});
    ASSERT_EQ(crashed.kind, InstanceClaim::Kind::listening);
    ::close(crashed.listen_fd);  // the socket file stays, nobody listens
    // Closing a bound Unix socket does not unlink its name. Without the leftover file, the claim
    // below would be just another first claim.
    ASSERT_TRUE(std::filesystem::exists(socket));

    const InstanceClaim next = claim_single_instance(socket, {});
    EXPECT_EQ(next.kind, InstanceClaim::Kind::listening) << next.detail;
    keep(next.listen_fd);
}

TEST_F(SingleInstanceTest, AnotherFileAtThePathIsNeverRemoved) {
    // The temporary stream is destroyed at the end of the statement, so the text is on file before
    // the claim looks at the path.
    std::ofstream(socket) << "not a socket";
    const InstanceClaim claim = claim_single_instance(socket, {});
    EXPECT_EQ(claim.kind, InstanceClaim::Kind::separate);
    EXPECT_TRUE(std::filesystem::is_regular_file(socket));
}

TEST_F(SingleInstanceTest, AGarbledMessageIsRefused) {
    const InstanceClaim first = claim_single_instance(socket, {});
    ASSERT_EQ(first.kind, InstanceClaim::Kind::listening);
    keep(first.listen_fd);
    const int client = keep(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Ten bytes of valid JSON, but args is a number instead of a list and cwd is absent. Shutting
    // down the write side then marks the end of the message while the client's descriptor stays
    // open.
    ASSERT_EQ(::write(client, "{\"args\":1}", 10), 10);
    ::shutdown(client, SHUT_WR);
    const int connection = keep(::accept(first.listen_fd, nullptr, nullptr));
    EXPECT_FALSE(receive_launch(connection, std::chrono::seconds(5)).has_value());
}

// Someone else's lock must not stall start-up: the claim gives up after a
// few seconds and the launch runs as a separate instance.
TEST_F(SingleInstanceTest, AHeldLockGivesASeparateInstanceInsteadOfAHang) {
    const int holder = keep(::open((socket.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0600));
    // A flock lock belongs to the open file description, not to the process, so this one also
    // blocks a claim made from the same process through its own open.
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const InstanceClaim claim = claim_single_instance(socket, {});
    EXPECT_EQ(claim.kind, InstanceClaim::Kind::separate);
    EXPECT_EQ(claim.detail, "lock file: held by another process");
}

TEST_F(SingleInstanceTest, ALinkAtTheLockNameIsNotFollowed) {
    const auto target = folder / "chosen-by-someone-else";
    // The link dangles on purpose: opening it with O_CREAT and following it would create the
    // target, which the last check would then find.
    std::filesystem::create_symlink(target, socket.string() + ".lock");
    const InstanceClaim claim = claim_single_instance(socket, {});
    EXPECT_EQ(claim.kind, InstanceClaim::Kind::separate);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(SingleInstance, SocketLivesInThePrivateRuntimeFolder) {
    const char* previous = std::getenv("XDG_RUNTIME_DIR");
    // Copied at once, because the setenv below may invalidate the pointer that getenv returned.
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
    EXPECT_EQ(single_instance_socket_path(), std::filesystem::path("/run/user/1000/com.tovra.app.sock"));
    ::unsetenv("XDG_RUNTIME_DIR");
    const auto path = single_instance_socket_path();
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->filename(), "com.tovra.app.sock");
    // With no runtime folder set, the parent folder's name carries the user id, for example
    // com.tovra.app-1000 for user 1000.
    EXPECT_EQ(path->parent_path().filename().string(), "com.tovra.app-" + std::to_string(::getuid()));
    if (previous) ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
}

TEST(SingleInstance, LaunchMessagesRoundTrip) {
    // The arguments include a space and a two-byte UTF-8 character, so neither splitting nor
    // re-encoding would go unnoticed.
    const Launch launch{.args = {"tovra", "a b", "\xc3\xa9"}, .cwd = "/tmp"};
    EXPECT_EQ(decode_launch(encode_launch(launch)), launch);
    EXPECT_FALSE(decode_launch("[]").has_value());
    EXPECT_FALSE(decode_launch(R"({"args":["x"]})").has_value());
}

}  // namespace
}  // namespace tovra::shell
