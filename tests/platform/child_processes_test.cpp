#include "platform/linux/child_processes.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace tovra::platform {
namespace {

bool listed(pid_t pid, const std::string& name) {
    return std::ranges::any_of(running_children(),
                               [&](const ChildProcess& child) { return child.pid == pid && child.name == name; });
}

// A name with spaces and parentheses, which /proc/PID/stat does not quote.
TEST(ChildProcessesTest, ListsARunningChildByItsNameUntilItHasEnded) {
    constexpr const char* name = "a) (b c";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::prctl(PR_SET_NAME, name);
        for (;;) ::pause();
    }
    for (int i = 0; i < 200 && !listed(child, name); ++i) ::usleep(10'000);
    EXPECT_TRUE(listed(child, name));

    ::kill(child, SIGKILL);
    // Ended but not reaped: no longer running.
    for (int i = 0; i < 200 && listed(child, name); ++i) ::usleep(10'000);
    EXPECT_FALSE(listed(child, name));
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tovra::platform
