/*
 * Checks that a name set on a thread reads back on that thread, and that naming the main thread
 * leaves the process name alone.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "support/thread_name.h"

namespace tovra {
namespace {

std::string kernel_name_of_process() {
    std::ifstream comm("/proc/self/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

TEST(ThreadName, OnlyNamedThreadsHaveAName) {
    std::optional<std::string> seen = std::string("unset");
    std::thread([&] { seen = current_thread_name(); }).join();
    EXPECT_EQ(seen, std::nullopt);
    std::thread([&] {
        set_current_thread_name("capture-worker");
        seen = current_thread_name();
    }).join();
    EXPECT_EQ(seen, "capture-worker");
}

TEST(ThreadName, NamingTheMainThreadKeepsTheProcessName) {
    const std::string before = kernel_name_of_process();
    // On Linux the main thread's kernel name is what /proc/self/comm shows for the process, so
    // this name must be kept elsewhere.
    set_current_thread_name("main");
    EXPECT_EQ(current_thread_name(), "main");
    EXPECT_EQ(kernel_name_of_process(), before);
}

}  // namespace
}  // namespace tovra
