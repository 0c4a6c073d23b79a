// The desktop's default application, started through GIO from a process
// that runs under the private umask: the program gets the user's umask, so
// that what it makes for the user has the modes the user expects.

#include "platform/linux/gio_launcher.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/process_umask.h"

namespace tovra::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(GioLauncher, TheProgramStartsWithTheUsersUmask) {
    std::string pattern = (fs::path(::testing::TempDir()) / "tovra-gio-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    const fs::path report = root / "umask.txt";
    // The handler of the scheme: a script that writes the umask it got.
    const fs::path script = root / "probe.sh";
    std::ofstream(script) << "#!/bin/sh\numask > '" << report.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    fs::create_directories(root / "data/applications");
    std::ofstream(root / "data/applications/tovra-umask-probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe\nExec=" << script.string()
        << " %u\nMimeType=x-scheme-handler/tovra-probe;\n";
    fs::create_directories(root / "config");
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/tovra-probe=tovra-umask-probe.desktop\n";

    // GIO reads the XDG folders once per process: a child of its own.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
        ::umask(022);
        use_private_umask();
        const bool opened = GioLauncher().open_uri("tovra-probe:x").has_value();
        // The application itself is private again afterwards.
        const bool private_again = ::umask(077) == 077;
        std::_Exit(opened && private_again ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The program runs on its own; it has written once the line is whole.
    for (int i = 0; i < 200 && !read_file(report).ends_with("\n"); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(report), "0022\n");
    fs::remove_all(root);
}

}  // namespace
}  // namespace tovra::platform
