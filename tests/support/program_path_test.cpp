#include "support/program_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tovra {
namespace {

TEST(ProgramPath, LaunchesWaitForTheReleaseOnly) {
    await_program_path();  // nothing held: no wait
    hold_program_path();
    std::atomic<bool> through = false;
    std::thread launch([&] {
        await_program_path();
        through = true;
    });
    EXPECT_FALSE(through.load());
    release_program_path();
    launch.join();
    EXPECT_TRUE(through.load());
    hold_program_path();  // after the release: PATH is final
    await_program_path();
}

}  // namespace
}  // namespace tovra
