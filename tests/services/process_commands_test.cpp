#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/fake/fake_process_runner.h"
#include "platform/linux/posix_process_runner.h"
#include "services/process_commands.h"
#include "support/json/writer.h"

namespace tovra::services {
namespace {

// What the commands print, caught in an in-memory file.
class Printed {
public:
    Printed() : fd_(::memfd_create("printed", 0)) {}
    ~Printed() { ::close(fd_); }
    int fd() const { return fd_; }
    std::string text() const {
        std::string all(static_cast<std::size_t>(::lseek(fd_, 0, SEEK_END)), '\0');
        ::pread(fd_, all.data(), all.size(), 0);
        return all;
    }

private:
    int fd_;
};

TEST(ParseCommand, SplitsOnWhiteSpaceOutsideQuotesAndStripsOuterQuotes) {
    struct Case {
        std::string command;
        ParsedCommand parsed;
    };
    for (const Case& c : {
             Case{"ffmpeg -version", {"ffmpeg", {"-version"}}},
             Case{R"(ffmpeg -i "/Users/me/My Recordings/a.wav" -y)",
                  {"ffmpeg", {"-i", "/Users/me/My Recordings/a.wav", "-y"}}},
             Case{R"(cmd "" x)", {"cmd", {"", "x"}}},
             Case{R"(cmd a=b"c d")", {"cmd", {"a=b\"c d"}}},
             Case{R"(cmd "x y"z)", {"cmd", {"x y\"z"}}},
             Case{R"(cmd """")", {"cmd", {""}}},
             Case{R"(echo "word)", {"echo", {"word"}}},
             Case{R"(ab"cd)", {"ab", {"cd"}}},
             Case{"a\tb\n c\r\n", {"a", {"b", "c"}}},
             Case{"a\u00a0b\u3000c\u2028d", {"a", {"b", "c", "d"}}},
             Case{"caf\u00e9 \u00fcber", {"caf\u00e9", {"\u00fcber"}}},
             Case{"", {"", {}}},
             Case{"  \t ", {"", {}}},
             Case{"\"", {"", {}}},
         })
        EXPECT_EQ(parse_command(c.command), c.parsed) << c.command;
}

TEST(ExecuteCommand, RunsTheProgramWithItsArgumentsAndCollectsItsOutput) {
    platform::PosixProcessRunner runner;
    Printed printed;

    auto output = execute_command(R"(printf "%s|" "a b" c)", runner, printed.fd());

    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(*output, (CommandOutput{0, std::nullopt, "a b|c|", ""}));
    EXPECT_EQ(json::to_text(*output), R"({"code":0,"signal":null,"stdout":"a b|c|","stderr":""})");
    EXPECT_EQ(printed.text(),
              "[tovra-native] execute_command: program='printf', args=[\"%s|\", \"a b\", \"c\"]\n"
              "[tovra-native] execute_command: completed with code=Some(0)\n");
}

TEST(ExecuteCommand, ReportsExitCodesSignalsAndOddOutput) {
    platform::PosixProcessRunner runner;
    struct Case {
        std::string command;
        CommandOutput output;
        std::string json;
    };
    const std::vector<Case> cases{
        {R"(sh -c "echo out; echo err >&2; exit 3")", {3, std::nullopt, "out\n", "err\n"},
         R"({"code":3,"signal":null,"stdout":"out\n","stderr":"err\n"})"},
        {R"(sh -c "kill -TERM $$")", {std::nullopt, 15, "", ""},
         R"({"code":null,"signal":15,"stdout":"","stderr":""})"},
        // Standard input is empty, so a reader ends at once.
        {R"(sh -c "cat; echo done")", {0, std::nullopt, "done\n", ""}, ""},
        {R"(printf "\377ok")", {0, std::nullopt, "\uFFFDok", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Printed printed;
        auto output = execute_command(c.command, runner, printed.fd());
        ASSERT_TRUE(output) << output.error();
        EXPECT_EQ(*output, c.output);
        if (!c.json.empty()) {
            EXPECT_EQ(json::to_text(*output), c.json);
        }
    }
}

// Each stream gets more than a pipe holds, the error stream first: a
// runner that read one stream to its end before the other would stall.
TEST(ExecuteCommand, ReadsLargeOutputOnBothStreamsWithoutStalling) {
    platform::PosixProcessRunner runner;
    Printed printed;

    auto output = execute_command(
        R"(sh -c "head -c 300000 /dev/zero | tr '\0' e >&2; head -c 400000 /dev/zero | tr '\0' o; )"
        R"(head -c 200000 /dev/zero | tr '\0' E >&2")",
        runner, printed.fd());

    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_text, std::string(400000, 'o'));
    EXPECT_EQ(output->stderr_text, std::string(300000, 'e') + std::string(200000, 'E'));
}

TEST(ExecuteCommand, FailsWhenNothingCanBeStarted) {
    platform::PosixProcessRunner runner;
    Printed printed;

    EXPECT_EQ(execute_command("  ", runner, printed.fd()).error(), "Empty command");
    EXPECT_EQ(printed.text(), "");

    EXPECT_EQ(execute_command("tovra-no-such-program -x", runner, printed.fd()).error(),
              "Command execution failed: No such file or directory (os error 2)");
    EXPECT_EQ(printed.text(),
              "[tovra-native] execute_command: program='tovra-no-such-program', args=[\"-x\"]\n"
              "[tovra-native] execute_command: error - Command execution failed: No such file or directory (os "
              "error 2)\n");
}

// `open` found through PATH would be an unrelated tool here (openvt on
// Debian): it counts as not installed and nothing is started.
TEST(ExecuteCommand, NeverStartsTheSettingsOpenerByName) {
    platform::FakeProcessRunner runner;
    Printed printed;

    EXPECT_EQ(execute_command("open x-apple.systemsettings:com.apple.SystemSettings.extension", runner, printed.fd())
                  .error(),
              "Command execution failed: No such file or directory (os error 2)");
    EXPECT_EQ(spawn_command("open -b com.apple.systempreferences", runner, printed.fd()).error(),
              "Failed to spawn process: No such file or directory (os error 2)");
    EXPECT_TRUE(runner.requests().empty());
}

bool process_exists(std::uint32_t pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

TEST(SpawnCommand, StartsTheProgramAndItIsReapedAfterSigint) {
    platform::PosixProcessRunner runner;
    Printed printed;

    auto pid = spawn_command("sleep 30", runner, printed.fd());

    ASSERT_TRUE(pid) << pid.error();
    EXPECT_TRUE(process_exists(*pid));
    EXPECT_EQ(printed.text(), std::format("[tovra-native] spawn_command: program='sleep', args=[\"30\"]\n"
                                          "[tovra-native] spawn_command: spawned process with PID={}\n",
                                          *pid));
    EXPECT_EQ(send_sigint(*pid), (SigintResult{true, std::format("SIGINT sent to process {}", *pid)}));
    // A child left unreaped would stay in the process table as a zombie.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_exists(*pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(process_exists(*pid));
}

TEST(SpawnCommand, FailsWhenNothingCanBeStarted) {
    platform::PosixProcessRunner runner;
    Printed printed;
    EXPECT_EQ(spawn_command("", runner, printed.fd()).error(), "Empty command");
    EXPECT_EQ(spawn_command("tovra-no-such-program", runner, printed.fd()).error(),
              "Failed to spawn process: No such file or directory (os error 2)");
    EXPECT_NE(printed.text().find("[tovra-native] spawn_command: error - Failed to spawn process: "),
              std::string::npos);
}

// 0 and ids above the signed range would signal a process group or every
// process; they are refused without a signal being sent.
TEST(SendSigint, AnswersFailuresWithoutRejecting) {
    struct Case {
        std::uint32_t pid;
        std::string message;
    };
    for (const Case& c : {
             Case{0, "Failed to send SIGINT to process 0: EINVAL: Invalid argument"},
             Case{2147483648u, "Failed to send SIGINT to process 2147483648: EINVAL: Invalid argument"},
             Case{4294967295u, "Failed to send SIGINT to process 4294967295: EINVAL: Invalid argument"},
             Case{2147483647u, "Failed to send SIGINT to process 2147483647: ESRCH: No such process"},
         })
        EXPECT_EQ(send_sigint(c.pid), (SigintResult{false, c.message}));
    EXPECT_EQ(json::to_text(send_sigint(0)),
              R"({"success":false,"message":"Failed to send SIGINT to process 0: EINVAL: Invalid argument"})");
}

}  // namespace
}  // namespace tovra::services
