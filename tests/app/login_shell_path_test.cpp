#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/login_shell_path.h"

namespace tovra::app {
namespace {

TEST(LoginShellPath, PathBetweenTheDelimiters) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"motd\n_SHELL_ENV_DELIMITER_HOME=/h\nPATH=/opt/bin:/usr/bin\nX=1\n_SHELL_ENV_DELIMITER_", "/opt/bin:/usr/bin"},
        {"_SHELL_ENV_DELIMITER_MYPATH=/no\nPATH=/yes\n_SHELL_ENV_DELIMITER_PATH=/after", "/yes"},
        {"_SHELL_ENV_DELIMITER_HOME=/h\n_SHELL_ENV_DELIMITER_", std::nullopt},
        {"_SHELL_ENV_DELIMITER_PATH=/unfinished\n", std::nullopt},
        {"PATH=/before\n", std::nullopt},
    };
    for (const auto& [output, path] : cases) EXPECT_EQ(path_from_shell_output(output), path) << output;
}

// A login shell of our own making: a script that behaves like a shell
// called as `shell -ilc COMMAND`.
class FakeShell : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovra-shell-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::string script(const std::string& body) {
        const auto path = folder / "fake-shell";
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path.string();
    }

    std::filesystem::path folder;
};

TEST_F(FakeShell, TakesThePathTheShellReports) {
    // The shell sees stdin at its end, the command and DISABLE_AUTO_UPDATE.
    const std::string shell = script(
        "read line && exit 3\n"
        "[ \"$1\" = -ilc ] || exit 4\n"
        "[ \"$DISABLE_AUTO_UPDATE\" = true ] || exit 5\n"
        "echo 'Welcome!'\n"
        "PATH=/login/bin:/usr/bin exec /bin/sh -c \"$2\"\n");
    EXPECT_EQ(login_shell_path(shell), "/login/bin:/usr/bin");
}

TEST_F(FakeShell, AShellThatHangsIsStoppedWithWhatItStarted) {
    const auto pid_file = folder / "pids";
    const std::string shell = script("sleep 60 & echo $! > " + pid_file.string() + "\nwait\n");
    EXPECT_EQ(login_shell_path(shell, std::chrono::milliseconds(300)), std::nullopt);
    std::ifstream in(pid_file);
    pid_t child = 0;
    ASSERT_TRUE(in >> child);
    // The sleeping child was in the shell's process group and is gone too
    // (or a zombie nobody has reaped yet).
    const auto gone = [child] {
        if (::kill(child, 0) == -1 && errno == ESRCH) return true;
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string line;
        std::getline(stat, line);
        return line.find(") Z ") != std::string::npos;
    };
    for (int i = 0; i < 200 && !gone(); ++i) ::usleep(10'000);
    EXPECT_TRUE(gone());
}

TEST_F(FakeShell, AMissingShellLeavesNothing) {
    EXPECT_EQ(login_shell_path((folder / "no-such-shell").string()), std::nullopt);
    EXPECT_EQ(login_shell_path(script("exit 1\n")), std::nullopt);
}

TEST_F(FakeShell, AProgramLeftRunningDoesNotHoldStartUp) {
    // The shell answers and ends, but a program it left behind keeps the
    // output open.
    const std::string shell = script("(sleep 5 &)\nPATH=/kept:/usr/bin:/bin exec /bin/sh -c \"$2\"\n");
    EXPECT_EQ(login_shell_path(shell, std::chrono::seconds(20)), "/kept:/usr/bin:/bin");
}

TEST_F(FakeShell, TheShellRunsWhileStartUpGoesOnAndItsAnswerIsTakenLater) {
    // The shell answers only once start-up writes to the pipe, which it can
    // only do while the shell runs.
    const auto pipe = folder / "go";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string shell = script("read path < " + pipe.string() + "\nPATH=$path exec /bin/sh -c \"$2\"\n");
    const std::string path_before = std::getenv("PATH");
    const char* shell_before = std::getenv("SHELL");
    const std::string kept_shell = shell_before ? shell_before : "";
    ::setenv("SHELL", shell.c_str(), 1);
    auto started = start_login_shell_path();
    ASSERT_TRUE(started.has_value());
    std::ofstream(pipe) << "/answered/bin:/usr/bin:/bin\n";
    apply_login_shell_path(std::move(started));
    EXPECT_STREQ(std::getenv("PATH"), "/answered/bin:/usr/bin:/bin");
    ::setenv("PATH", path_before.c_str(), 1);
    if (shell_before) ::setenv("SHELL", kept_shell.c_str(), 1); else ::unsetenv("SHELL");
}

}  // namespace
}  // namespace tovra::app
