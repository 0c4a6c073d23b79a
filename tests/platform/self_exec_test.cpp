#include "platform/linux/self_exec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <string>
#include <vector>

#include "support/process_umask.h"

namespace tovra::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* report_variable = "TOVRA_SELF_EXEC_REPORT";
constexpr const char* descriptor_variable = "TOVRA_SELF_EXEC_FD";

// In the restarted image (this same test, run again by the child): writes
// its arguments, one a line, whether the parent's descriptor survived and
// the umask it started with.
void report_from_restarted_image() {
    // Checked first: the report file would take the lowest free number.
    const int fd = std::atoi(std::getenv(descriptor_variable));
    const bool closed = ::fcntl(fd, F_GETFD) == -1 && errno == EBADF;
    std::ofstream out(std::getenv(report_variable));
    auto arguments = own_arguments();
    if (!arguments) {
        out << "error " << arguments.error() << "\n";
    } else {
        for (const auto& argument : *arguments) out << argument << "\n";
    }
    out << (closed ? "closed" : "inherited") << "\n";
    out << std::format("umask {:03o}\n", ::umask(0));
    out.close();
    std::_Exit(0);
}

TEST(SelfExec, RestartsThisProgramWithTheArgumentsAndNoStrayDescriptor) {
    if (std::getenv(report_variable)) report_from_restarted_image();

    const fs::path report = fs::path(::testing::TempDir()) / ("tovra-self-exec-" + std::to_string(::getpid()));
    fs::remove(report);
    // A descriptor without close-on-exec, as libraries leave them.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 3);
    auto own = own_arguments();
    ASSERT_TRUE(own) << own.error();
    const std::vector<std::string> arguments = {
        own->front(), "--gtest_filter=SelfExec.RestartsThisProgramWithTheArgumentsAndNoStrayDescriptor",
        "an argument with spaces", ""};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv(report_variable, report.c_str(), 1);
        ::setenv(descriptor_variable, std::to_string(stray).c_str(), 1);
        // The restarted image gets the user's umask, not the private one
        // the running application uses.
        ::umask(022);
        use_private_umask();
        execute_self(arguments);
        std::_Exit(3);
    }
    ::close(stray);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::vector<std::string> expected = arguments;
    expected.push_back("closed");
    expected.push_back("umask 022");
    EXPECT_EQ(lines, expected);
    fs::remove(report);
}

TEST(SelfExec, NothingToStartWithIsAnError) {
    EXPECT_EQ(execute_self({}), "no arguments to start the program with");
}

}  // namespace
}  // namespace tovra::platform
