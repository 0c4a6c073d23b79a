/*
 * Runs real programs through PosixProcessRunner and compares the whole outcome: exit code or
 * signal, captured text, or the errno value of a failed start. For a failed start, run and spawn
 * must give the same error. The wording of an exit status is checked apart from any process.
 */
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/linux/posix_process_runner.h"

namespace tovra::platform {
namespace {

TEST(PosixProcessRunner, ReportsExitCodesAndCapturesOnlyWhenAsked) {
    PosixProcessRunner runner;
    struct Case {
        ProcessRequest request;
        ProcessOutput output;
    };
    // The status holds either a code or a signal: "exit 7" gives 7 and no signal, a shell that
    // kills itself gives no code and signal 9. Without capture the echoed "out" is dropped and
    // both texts stay empty.
    const std::vector<Case> cases{
        {{"sh", {"-c", "echo out; echo err >&2; exit 7"}, Stdio::null, Stdio::capture}, {{7, {}}, "out\n", "err\n"}},
        {{"sh", {"-c", "echo out; exit 0"}, Stdio::null, Stdio::null}, {{0, {}}, "", ""}},
        {{"/bin/sh", {"-c", "kill -KILL $$"}, Stdio::null, Stdio::capture}, {{{}, 9}, "", ""}},
        // Arguments arrive as given, without a shell in between.
        {{"printf", {"%s|", "$HOME", "*", "a b"}, Stdio::null, Stdio::capture}, {{0, {}}, "$HOME|*|a b|", ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(runner.run(c.request), c.output) << c.request.args.at(0);
}

TEST(PosixProcessRunner, FailsToStartWithTheSystemError) {
    PosixProcessRunner runner;
    // The process id keeps test runs side by side out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("tovra-runner-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "not-executable") << "#!/bin/sh\n";
    ::chmod((folder / "not-executable").c_str(), 0644);
    struct Case {
        std::string program;
        std::vector<std::string> args;
        int error;
    };
    // A NUL inside an argument cannot be passed on in a C string, so it is refused with EINVAL.
    // The length 3 keeps the NUL and the "b" in the string.
    const std::vector<Case> cases{
        {"tovra-no-such-program", {}, ENOENT},
        {(folder / "not-executable").string(), {}, EACCES},
        {"echo", {std::string("a\0b", 3)}, EINVAL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runner.run({c.program, c.args, Stdio::null, Stdio::capture}), std::unexpected(c.error)) << c.program;
        EXPECT_EQ(runner.spawn(c.program, c.args), std::unexpected(c.error)) << c.program;
    }
    std::filesystem::remove_all(folder);
}

// A signal this process ignores is not ignored by the child: a shell that
// started with SIGINT ignored could not be interrupted at all.
TEST(PosixProcessRunner, ChildrenStartWithDefaultSignalHandling) {
    PosixProcessRunner runner;
    struct sigaction ignore {};
    struct sigaction previous {};
    // An ignored signal stays ignored across fork and exec. Without a reset in the child, the
    // shell would survive its own kill and exit with 0.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previous);
    auto output = runner.run({"sh", {"-c", "kill -INT $$; exit 0"}, Stdio::null, Stdio::capture});
    ::sigaction(SIGINT, &previous, nullptr);

    // The old handling is already back, so a failure here cannot leave SIGINT ignored for later
    // tests.
    ASSERT_TRUE(output);
    EXPECT_EQ(output->status, (ExitStatus{std::nullopt, SIGINT}));
}

TEST(ExitStatusText, WordsCodesAndSignals) {
    EXPECT_EQ(describe_exit_status({1, std::nullopt}), "exit status: 1");
    EXPECT_EQ(describe_exit_status({std::nullopt, 9}), "signal: 9 (SIGKILL)");
    EXPECT_EQ(describe_exit_status({std::nullopt, 6}, true), "signal: 6 (SIGABRT) (core dumped)");
}

}  // namespace
}  // namespace tovra::platform
