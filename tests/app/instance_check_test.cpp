/*
 * Checks how the output of a process listing becomes a warning about other running instances. The
 * text cases pass output and an own process id of 4242 straight to the formatter, and line
 * splitting is tested separately. The last test goes through the real start and report calls with
 * a tool that does not exist, and reads the log line back from a temporary file.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/instance_check.h"
#include "support/logging/logging.h"

namespace tovra::app {
namespace {

TEST(InstanceCheck, WarnsAboutEveryProcessButItsOwn) {
    struct Case {
        std::string output;
        std::optional<std::string> list;  // nothing: no warning
        // One less than the number of lines read, not the length of the list: "777\n888\n" shows
        // two ids but counts 1.
        std::size_t count = 0;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"4242\n", std::nullopt},
        {"4242\n777\n", "777", 1},
        {"777\n4242", "777", 1},
        {"777\r\n4242\r\n", "777", 1},
        // The own process under another name: both lines are shown.
        {"777\n888\n", "777, 888", 1},
        {"777\n888\n4242\n", "777, 888", 2},
        // Lines are shown as read; only the comparison trims them.
        {" 4242 \n 777\n", " 777", 1},
        {"777\n\xff\xfe\n", std::nullopt},
    };
    for (const auto& [output, list, count] : cases) {
        const auto warning = other_instances_warning(output, 4242);
        if (!list) {
            EXPECT_FALSE(warning.has_value()) << output;
            continue;
        }
        EXPECT_EQ(warning, std::format("[Instance] \u26a0\ufe0f  {} other Tovra process(es) detected (PIDs: {}).  "
                                       "Double-paste is likely.  Quit all other Tovra instances.",
                                       count, *list))
            << output;
    }
}

TEST(InstanceCheck, OutputLinesEndAtLineFeeds) {
    EXPECT_EQ(output_lines("a\nb\r\nc"), (std::vector<std::string_view>{"a", "b", "c"}));
    // A blank line in the middle is kept, but the final line feed does not open another line.
    EXPECT_EQ(output_lines("a\n\nb\n"), (std::vector<std::string_view>{"a", "", "b"}));
    EXPECT_TRUE(output_lines("").empty());
}

TEST(InstanceCheck, AMissingToolIsOnlyAWarning) {
    std::FILE* captured = std::tmpfile();
    const int previous = logging::set_stdout_fd_for_testing(::fileno(captured));
    report_other_instances(start_other_instances_check("/nonexistent/pgrep"));
    // Restored before the assertions, so that later output does not go into the temporary file.
    logging::set_stdout_fd_for_testing(previous);
    std::rewind(captured);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, captured), nullptr);
    std::fclose(captured);
    EXPECT_NE(std::string(line).find(
                  "[tovra_lib][WARN] [Instance] Could not run pgrep: No such file or directory (os error 2)"),
              std::string::npos)
        << line;
}

}  // namespace
}  // namespace tovra::app
