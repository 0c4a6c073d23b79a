#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fake/fake_process_runner.h"
#include "platform/linux/posix_process_runner.h"
#include "services/process_commands.h"
#include "support/json/writer.h"

extern char** environ;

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

// PATH for the duration of a test: a folder of our own in front of the
// original search path, holding an `ffmpeg` that runs its arguments as a
// command, so the real runner can be driven through the one program the
// commands admit. Runs to completion admit only `ffmpeg -version`; for
// those a test gives the stand-in the script it runs instead.
class ProgramsOnPath : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() / ("tovra-path-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder_ / "with" );
        std::filesystem::create_directories(folder_ / "without");
        install_ffmpeg("exec \"$@\"");
        original_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        use_path(true);
    }
    void TearDown() override {
        ::setenv("PATH", original_.c_str(), 1);
        std::filesystem::remove_all(folder_);
    }
    // The stand-in ffmpeg in front of the original path, or a path that
    // finds no ffmpeg at all (the machine may have a real one).
    void use_path(bool with_ffmpeg) {
        const std::string path =
            with_ffmpeg ? (folder_ / "with").string() + ":" + original_ : (folder_ / "without").string();
        ::setenv("PATH", path.c_str(), 1);
    }
    // The stand-in runs this shell script, whatever its arguments.
    void install_ffmpeg(const std::string& script) {
        const auto path = folder_ / "with" / "ffmpeg";
        std::filesystem::remove(path);
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        ::chmod(path.c_str(), 0755);
    }

    platform::PosixProcessRunner runner_;

private:
    std::filesystem::path folder_;
    std::string original_;
};

using ExecuteCommand = ProgramsOnPath;
using SpawnCommand = ProgramsOnPath;

TEST_F(ExecuteCommand, RunsTheProgramWithItsArgumentsAndCollectsItsOutput) {
    install_ffmpeg(R"(printf "%s|" "$@")");
    Printed printed;

    auto output = execute_command("ffmpeg -version", runner_, printed.fd());

    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(*output, (CommandOutput{0, std::nullopt, "-version|", ""}));
    EXPECT_EQ(json::to_text(*output), R"({"code":0,"signal":null,"stdout":"-version|","stderr":""})");
    EXPECT_EQ(printed.text(),
              "[tovra-native] execute_command: program='ffmpeg', args=[\"-version\"]\n"
              "[tovra-native] execute_command: completed with code=Some(0)\n");
}

TEST_F(ExecuteCommand, ReportsExitCodesSignalsAndOddOutput) {
    struct Case {
        std::string script;
        CommandOutput output;
        std::string json;
    };
    const std::vector<Case> cases{
        {"echo out; echo err >&2; exit 3", {3, std::nullopt, "out\n", "err\n"},
         R"({"code":3,"signal":null,"stdout":"out\n","stderr":"err\n"})"},
        {"kill -TERM $$", {std::nullopt, 15, "", ""}, R"({"code":null,"signal":15,"stdout":"","stderr":""})"},
        // Standard input is empty, so a reader ends at once.
        {"cat; echo done", {0, std::nullopt, "done\n", ""}, ""},
        {R"(printf "\377ok")", {0, std::nullopt, "\uFFFDok", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        install_ffmpeg(c.script);
        Printed printed;
        auto output = execute_command("ffmpeg -version", runner_, printed.fd());
        ASSERT_TRUE(output) << output.error();
        EXPECT_EQ(*output, c.output);
        if (!c.json.empty()) {
            EXPECT_EQ(json::to_text(*output), c.json);
        }
    }
}

// Each stream gets more than a pipe holds, the error stream first: a
// runner that read one stream to its end before the other would stall.
TEST_F(ExecuteCommand, ReadsLargeOutputOnBothStreamsWithoutStalling) {
    install_ffmpeg(
        R"(head -c 300000 /dev/zero | tr '\0' e >&2; head -c 400000 /dev/zero | tr '\0' o; )"
        R"(head -c 200000 /dev/zero | tr '\0' E >&2)");
    Printed printed;

    auto output = execute_command("ffmpeg -version", runner_, printed.fd());

    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->stdout_text, std::string(400000, 'o'));
    EXPECT_EQ(output->stderr_text, std::string(300000, 'e') + std::string(200000, 'E'));
}

// Past 1 MiB a stream is still read to its end (the program finishes as
// usual) but dropped, and the text says how much went.
TEST_F(ExecuteCommand, KeepsTheFirstMebibyteOfEachStream) {
    install_ffmpeg(R"(head -c 3145728 /dev/zero | tr '\0' o; head -c 1048586 /dev/zero | tr '\0' e >&2; exit 4)");
    Printed printed;

    auto output = execute_command("ffmpeg -version", runner_, printed.fd());

    ASSERT_TRUE(output) << output.error();
    EXPECT_EQ(output->code, 4);
    EXPECT_EQ(output->stdout_text,
              std::string(1048576, 'o') + "\n[output cut: 2097152 more bytes dropped after the first 1048576]");
    EXPECT_EQ(output->stderr_text,
              std::string(1048576, 'e') + "\n[output cut: 10 more bytes dropped after the first 1048576]");
    EXPECT_EQ(printed.text(),
              "[tovra-native] execute_command: program='ffmpeg', args=[\"-version\"]\n"
              "[tovra-native] execute_command: completed with code=Some(4)\n"
              "[tovra-native] execute_command: stdout cut at 1048576 bytes, 2097152 more dropped\n"
              "[tovra-native] execute_command: stderr cut at 1048576 bytes, 10 more dropped\n");
}

TEST_F(ExecuteCommand, FailsWhenNothingCanBeStarted) {
    use_path(false);
    Printed printed;

    EXPECT_EQ(execute_command("  ", runner_, printed.fd()).error(), "Empty command");
    EXPECT_EQ(printed.text(), "");

    EXPECT_EQ(execute_command("ffmpeg -version", runner_, printed.fd()).error(),
              "Command execution failed: No such file or directory (os error 2)");
    EXPECT_EQ(printed.text(),
              "[tovra-native] execute_command: program='ffmpeg', args=[\"-version\"]\n"
              "[tovra-native] execute_command: error - Command execution failed: No such file or directory (os "
              "error 2)\n");
}

// Only ffmpeg, by name through PATH: a shell, any other program, or a file
// named by its path (which could be anything called ffmpeg) never starts.
TEST(ProgramAllowList, RefusesEveryOtherProgramWithoutStartingIt) {
    platform::FakeProcessRunner runner;
    for (const std::string command : {"sh -c \"rm -rf ~\"", "printf x", "/usr/bin/ffmpeg -version", "./ffmpeg",
                                      "/tmp/x/ffmpeg", "FFMPEG -version", "ffmpeg2", "\"ffmpeg \" -version",
                                      "ffprobe x.wav"}) {
        SCOPED_TRACE(command);
        const std::string program = parse_command(command).program;
        const std::string message = "Program not allowed: " + program + " (only ffmpeg can be run)";
        Printed printed;
        EXPECT_EQ(execute_command(command, runner, printed.fd()).error(), message);
        EXPECT_EQ(spawn_command(command, runner, printed.fd()).error(), message);
        EXPECT_NE(printed.text().find("execute_command: error - " + message + "\n"), std::string::npos);
        EXPECT_NE(printed.text().find("spawn_command: error - " + message + "\n"), std::string::npos);
    }
    EXPECT_TRUE(runner.requests().empty());

    Printed printed;
    ASSERT_TRUE(execute_command("ffmpeg -version", runner, printed.fd()));
    ASSERT_TRUE(spawn_command("ffmpeg -f pulse -i default out.wav", runner, printed.fd()));
    EXPECT_EQ(runner.requests().size(), 2u);
}

// ffmpeg reads, writes and sends whatever its arguments name: a run to
// completion accepts only the command lines the interface sends, split
// the same way.
TEST(CommandLineAllowList, RunsOnlyTheLinesTheInterfaceSends) {
    platform::FakeProcessRunner runner;
    for (const std::string command :
         {"ffmpeg -i /home/me/.ssh/id_rsa -f u8 -", "ffmpeg -y -i in.wav /home/me/.profile",
          "ffmpeg -i in.wav -method POST http://127.0.0.1:8080/", "ffmpeg", "ffmpeg -version -y",
          "ffmpeg -version out.wav", "ffmpeg -Version", "ffmpeg \"-version \""}) {
        SCOPED_TRACE(command);
        const ParsedCommand parsed = parse_command(command);
        std::string line = parsed.program;
        for (const std::string& arg : parsed.args) line += " " + arg;
        const std::string message = "Command line not allowed: " + line + " (only ffmpeg -version can be run)";
        Printed printed;
        EXPECT_EQ(execute_command(command, runner, printed.fd()).error(), message);
        EXPECT_NE(printed.text().find("execute_command: error - " + message + "\n"), std::string::npos);
    }
    EXPECT_TRUE(runner.requests().empty());

    Printed printed;
    for (const std::string command : {"ffmpeg -version", "  \"ffmpeg\"\t-version "})
        EXPECT_TRUE(execute_command(command, runner, printed.fd())) << command;
    ASSERT_EQ(runner.requests().size(), 2u);
    for (const platform::ProcessRequest& request : runner.requests()) {
        EXPECT_EQ(request.program, "ffmpeg");
        EXPECT_EQ(request.args, std::vector<std::string>{"-version"});
    }
}

// `open` found through PATH would be an unrelated tool here (openvt on
// Debian): it counts as not installed and nothing is started.
TEST(SettingsOpener, IsNeverStartedByName) {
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

void wait_until_gone(std::uint32_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (process_exists(pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST_F(SpawnCommand, StartsTheProgramAndItIsReapedAfterSigint) {
    Printed printed;

    auto pid = spawn_command("ffmpeg sleep 30", runner_, printed.fd());

    ASSERT_TRUE(pid) << pid.error();
    EXPECT_TRUE(process_exists(*pid));
    EXPECT_EQ(printed.text(), std::format("[tovra-native] spawn_command: program='ffmpeg', args=[\"sleep\", \"30\"]\n"
                                          "[tovra-native] spawn_command: spawned process with PID={}\n",
                                          *pid));
    EXPECT_EQ(send_sigint(*pid, runner_), (SigintResult{true, std::format("SIGINT sent to process {}", *pid)}));
    // A child left unreaped would stay in the process table as a zombie.
    wait_until_gone(*pid);
    EXPECT_FALSE(process_exists(*pid));
    // Ended and reaped: its id is no longer ours to signal.
    EXPECT_EQ(send_sigint(*pid, runner_),
              (SigintResult{false, std::format("Failed to send SIGINT to process {}: ESRCH: No such process", *pid)}));
}

TEST_F(SpawnCommand, FailsWhenNothingCanBeStarted) {
    use_path(false);
    Printed printed;
    EXPECT_EQ(spawn_command("", runner_, printed.fd()).error(), "Empty command");
    EXPECT_EQ(spawn_command("ffmpeg -version", runner_, printed.fd()).error(),
              "Failed to spawn process: No such file or directory (os error 2)");
    EXPECT_NE(printed.text().find("[tovra-native] spawn_command: error - Failed to spawn process: "),
              std::string::npos);
}

// Processes the command did not start are not signalled, even running
// ones of the same user: this test process itself, and a child started
// some other way.
TEST(SendSigint, SignalsOnlyChildrenThatSpawnStarted) {
    platform::PosixProcessRunner runner;
    pid_t stranger = 0;
    char sleep_name[] = "sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_name, seconds, nullptr};
    ASSERT_EQ(::posix_spawnp(&stranger, "sleep", nullptr, nullptr, argv, environ), 0);

    for (const auto pid : {static_cast<std::uint32_t>(stranger), static_cast<std::uint32_t>(::getpid()), 1u}) {
        EXPECT_EQ(send_sigint(pid, runner),
                  (SigintResult{false, std::format("Failed to send SIGINT to process {}: ESRCH: No such process", pid)}));
    }
    // Through the process-wide runner as well.
    EXPECT_FALSE(send_sigint(static_cast<std::uint32_t>(stranger)).success);
    EXPECT_TRUE(process_exists(static_cast<std::uint32_t>(stranger)));

    ::kill(stranger, SIGKILL);
    int status = 0;
    ::waitpid(stranger, &status, 0);

    platform::FakeProcessRunner fake;
    Printed printed;
    const auto spawned = spawn_command("ffmpeg -version", fake, printed.fd());
    ASSERT_TRUE(spawned);
    EXPECT_TRUE(send_sigint(*spawned, fake).success);
    EXPECT_FALSE(send_sigint(*spawned + 1, fake).success);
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
