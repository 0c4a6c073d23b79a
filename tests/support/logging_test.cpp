/*
 * Tests the logging facility from the outside: records are written, then what reached standard
 * output and the log file is read back as text. The fixture gives each test a new folder and
 * points the facility's standard output at a file there. Tests that look at the log file call
 * setup_logging first, since earlier records never reach it. The logging state belongs to the
 * whole process, so the fixture resets it after each test, and one test forks a child to act as a
 * second running instance.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "support/logging/logging.h"

namespace {

int format_calls = 0;
// Counts how often it is formatted.
struct Counted {};

}  // namespace

// Inherits parse from the string_view formatter and adds one to the count on each format call, so
// a test can tell whether a record was formatted at all.
template <>
struct std::formatter<Counted> : std::formatter<std::string_view> {
    auto format(Counted, std::format_context& context) const {
        ++format_calls;
        return std::formatter<std::string_view>::format("counted", context);
    }
};

namespace tovra::logging {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A file that can't be opened gives an empty string, so a missing log looks like one without text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A fresh folder per test, and standard output of the facility captured in
// a file there.
class LoggingTest : public ::testing::Test {
protected:
    // mkdtemp replaces the X's inside pattern's own buffer, so folder_ is taken from it after the
    // call. log_dir_ is only named here: set-up has to create both state and logs.
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "tovra-logging-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        log_dir_ = folder_ / "state" / "logs";
        capture_fd_ = ::open((folder_ / "stdout").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        ASSERT_GE(capture_fd_, 0);
        previous_stdout_ = set_stdout_fd_for_testing(capture_fd_);
    }
    void TearDown() override {
        // The facility must let go of the capture descriptor before it is closed; otherwise a
        // later record could go to a closed or reused descriptor.
        set_stdout_fd_for_testing(previous_stdout_);
        reset_logging_for_testing();
        ::close(capture_fd_);
        fs::remove_all(folder_);
    }

    std::string captured_stdout() const { return read_file(folder_ / "stdout"); }
    std::string log_file() const { return read_file(log_dir_ / "tovra.log"); }
    void write_log_file(const std::string& content) const {
        fs::create_directories(log_dir_);
        std::ofstream(log_dir_ / "tovra.log", std::ios::binary) << content;
    }

    fs::path folder_;
    fs::path log_dir_;
    int capture_fd_ = -1;
    int previous_stdout_ = -1;
};

TEST(LogLine, HasDateTimeTargetAndLevelInUtc) {
    // The 999 ms must be dropped, not rounded up: 09:15:02.999 prints as 09:15:02.
    const auto at = sys_days{2026y / March / 4} + 9h + 15min + 2s + 999ms;
    EXPECT_EQ(format_log_line(at, Level::info, "tovra_lib::app_nap", "[AppNap] Re-enabled App Nap"),
              "[2026-03-04][09:15:02][tovra_lib::app_nap][INFO] [AppNap] Re-enabled App Nap\n");

    const std::pair<Level, std::string_view> names[] = {
        {Level::error, "ERROR"}, {Level::warn, "WARN"}, {Level::info, "INFO"}, {Level::debug, "DEBUG"}, {Level::trace, "TRACE"}};
    for (auto [level, name] : names) EXPECT_EQ(level_name(level), name);
}

TEST_F(LoggingTest, EachPassingRecordGoesOnceToStandardOutputAndOnceToTheFile) {
    ASSERT_TRUE(setup_logging(log_dir_).has_value());
    // Log lines carry whole seconds, so the lower bound is floored too. A record made at 10.8 s
    // reads as 10 and would fail against an unfloored 10.7.
    const auto before = floor<seconds>(system_clock::now());
    log_error("tovra_lib", "first {}", 1);
    log_warn("tovra_lib::recorder", "second");
    log_info("tovra_lib", "third {}", "x");
    log_debug("tovra_lib", "hidden {}", 4);
    log_trace("tovra_lib", "hidden {}", 5);
    const auto after = system_clock::now();

    const std::string file = log_file();
    EXPECT_EQ(captured_stdout(), file);
    const auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 3u) << file;
    const std::regex shape(R"(\[(\d{4}-\d\d-\d\d)\]\[(\d\d:\d\d:\d\d)\]\[([^\]]+)\]\[([A-Z]+)\] (.*))");
    const std::string expected[][3] = {
        {"tovra_lib", "ERROR", "first 1"}, {"tovra_lib::recorder", "WARN", "second"}, {"tovra_lib", "INFO", "third x"}};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
        EXPECT_EQ(match[3], expected[i][0]);
        EXPECT_EQ(match[4], expected[i][1]);
        EXPECT_EQ(match[5], expected[i][2]);
        std::istringstream stamp(match[1].str() + " " + match[2].str());
        sys_seconds at;
        stamp >> parse("%Y-%m-%d %H:%M:%S", at);
        EXPECT_GE(at, before);
        EXPECT_LE(at, after);
    }
}

// The log quotes what was dictated: the folders made for it and the file
// are the user's alone, whatever the umask lets through.
TEST_F(LoggingTest, TheLogFolderAndFileAreOwnerOnly) {
    // With umask 022 a file asked for as 0666 would end up as 0644, so owner-only access must come
    // from the modes the code sets. The old mask is put back before the assertion, which may leave
    // the test early.
    const mode_t previous = ::umask(022);
    const auto set_up = setup_logging(log_dir_);
    ::umask(previous);
    ASSERT_TRUE(set_up.has_value()) << set_up.error();
    log_error("tovra_lib", "private");
    EXPECT_EQ(fs::status(log_dir_).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(log_dir_.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(log_dir_ / "tovra.log").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A record below the level in force must be turned away before its arguments are formatted, so
// disabled debug and trace calls don't pay for that.
TEST_F(LoggingTest, RecordsUnderTheFilterAreNeverFormatted) {
    format_calls = 0;
    log_debug("t", "{}", Counted{});
    log_trace("t", "{}", Counted{});
    EXPECT_EQ(format_calls, 0);
    log_info("t", "{}", Counted{});
    EXPECT_EQ(format_calls, 1);
}

TEST_F(LoggingTest, RecordsBeforeSetUpReachStandardOutputOnly) {
    log_info("tovra_lib", "early");
    ASSERT_TRUE(setup_logging(log_dir_).has_value());
    log_info("tovra_lib", "late");
    EXPECT_NE(captured_stdout().find("early"), std::string::npos);
    EXPECT_EQ(log_file().find("early"), std::string::npos);
    EXPECT_NE(log_file().find("late"), std::string::npos);
}

TEST_F(LoggingTest, DefaultFolderIsTheApplicationLogFolder) {
    const char* saved = std::getenv("XDG_STATE_HOME");
    // A copy, because setenv may invalidate the pointer that getenv gave. The variable is restored
    // before the assertion, so a failed set-up doesn't leave it changed for later tests.
    const std::string restore = saved ? saved : "";
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    auto result = setup_logging();
    saved ? ::setenv("XDG_STATE_HOME", restore.c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    ASSERT_TRUE(result.has_value()) << result.error();
    log_info("tovra_lib", "in the default folder");
    EXPECT_NE(read_file(folder_ / "state" / "com.tovra.app" / "logs" / "tovra.log").find("in the default folder"),
              std::string::npos);
}

TEST_F(LoggingTest, OversizedFileIsStartedAnewAtSetUp) {
    struct Case {
        std::size_t size;
        bool kept;
    };
    // The limit itself is still allowed: 40,000 bytes stay, one more empties the file.
    for (auto [size, kept] : {Case{40'000, true}, Case{40'001, false}}) {
        SCOPED_TRACE(size);
        reset_logging_for_testing();
        const std::string old(size, 'o');
        write_log_file(old);
        ASSERT_TRUE(setup_logging(log_dir_).has_value());
        EXPECT_EQ(log_file(), kept ? old : "");
        // The next line keeps it within the limit either way; a kept file
        // of one line loses that line.
        log_info("tovra_lib", "after set-up");
        const std::string file = log_file();
        EXPECT_EQ(lines_of(file).size(), 1u);
        EXPECT_TRUE(file.ends_with("[tovra_lib][INFO] after set-up\n")) << file.substr(0, 60);
    }
}

// Pages log too: the file must not grow without bound until the next
// start. Past the limit it keeps its newest whole lines.
TEST_F(LoggingTest, TheFileStaysWithinItsLimitWhileRunning) {
    // The oldest line of all, so it must be trimmed away: the check of lines.front() below fails
    // if it stays.
    write_log_file("[2024-01-01][00:00:00][tovra_lib][INFO] from the last run\n");
    ASSERT_TRUE(setup_logging(log_dir_).has_value());
    const std::string filler(300, '.');
    std::uintmax_t largest = 0;
    // Each record takes about 354 bytes (40 for the head, 313 for the message, a newline), so 1000
    // of them come to some 354,000 bytes. The size is read after each one to catch a short
    // overshoot as well.
    for (int i = 0; i < 1000; ++i) {
        log_info("tovra_lib", "line {} {} end", i, filler);
        largest = std::max<std::uintmax_t>(largest, fs::file_size(log_dir_ / "tovra.log"));
    }
    EXPECT_LE(largest, log_file_size_limit);

    const auto lines = lines_of(log_file());
    ASSERT_GE(lines.size(), 40u);
    const std::regex whole(R"(\[[-\d]+\]\[[:\d]+\]\[tovra_lib\]\[INFO\] line (\d+) \.{300} end)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines.front(), match, whole)) << lines.front();
    const int first = std::stoi(match[1]);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_TRUE(std::regex_match(lines[i], match, whole)) << lines[i];
        EXPECT_EQ(std::stoi(match[1]), first + static_cast<int>(i));
    }
    // Consecutive numbers that end at 999 show that only the oldest lines went. With first at 900,
    // for example, 100 lines must remain.
    EXPECT_EQ(first + static_cast<int>(lines.size()), 1000);
    // Standard output keeps everything.
    EXPECT_EQ(lines_of(captured_stdout()).size(), 1000u);
}

// A page can hand over any text to log: a message is cut at 16 KiB, never
// inside a character, and says how much went.
TEST_F(LoggingTest, LongMessagesAreCutWithAMarker) {
    ASSERT_TRUE(setup_logging(log_dir_).has_value());
    // The two-byte character begins at offset 16,383, so a cut at 16,384 would split it. The cut
    // moves back to 16,383, and the dropped bytes are 2 + 50,000 = 50,002. The marker comes on top
    // of the 16 KiB.
    const std::string huge = std::string(16 * 1024 - 1, 'a') + "\u00e9" + std::string(50'000, 'b');
    log_info("webview:main", "{}", huge);
    log_info("webview:main", "{}", std::string(16 * 1024, 'c'));

    const std::string cut = std::string(16 * 1024 - 1, 'a') + " [cut: 50002 more bytes dropped]";
    EXPECT_EQ(capped_message(huge), cut);
    for (const std::string& text : {captured_stdout(), log_file()}) {
        const auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].ends_with("[webview:main][INFO] " + cut));
        EXPECT_TRUE(lines[1].ends_with("[webview:main][INFO] " + std::string(16 * 1024, 'c')));
    }
}

TEST_F(LoggingTest, SetUpFailsWhenTheFolderOrTheFileCannotBeMade) {
    // A plain file in the middle of the path makes creating the folder fail with ENOTDIR, which is
    // 20 on Linux.
    std::ofstream(folder_ / "plain-file") << "x";
    auto blocked_folder = setup_logging(folder_ / "plain-file" / "logs");
    ASSERT_FALSE(blocked_folder.has_value());
    EXPECT_TRUE(blocked_folder.error().starts_with("could not create the log folder ")) << blocked_folder.error();
    EXPECT_NE(blocked_folder.error().find("(os error 20)"), std::string::npos) << blocked_folder.error();

    // A folder under the log file's name lets folder creation succeed, so that only the opening
    // fails.
    fs::create_directories(log_dir_ / "tovra.log");
    auto blocked_file = setup_logging(log_dir_);
    ASSERT_FALSE(blocked_file.has_value());
    EXPECT_EQ(blocked_file.error(),
              "could not open the log file " + (log_dir_ / "tovra.log").string() + ": Is a directory (os error 21)");
}

TEST_F(LoggingTest, LinesOfConcurrentThreadsNeverMix) {
    ASSERT_TRUE(setup_logging(log_dir_).has_value());
    constexpr int threads = 8, per_thread = 200;
    const std::string filler(500, '.');
    std::vector<std::jthread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < per_thread; ++i) log_info("tovra_lib", "t{} i{} {} end", t, i, filler);
        });
    // Destroying the jthreads joins them, so all 1600 records are written before the outputs are
    // read.
    writers.clear();

    const std::regex whole(R"(\[[-\d]+\]\[[:\d]+\]\[tovra_lib\]\[INFO\] t\d i\d+ \.{500} end)");
    // The file keeps its newest lines only, each of them whole too.
    for (const std::string& text : {captured_stdout(), log_file()}) {
        const auto lines = lines_of(text);
        ASSERT_EQ(lines.size(), text == captured_stdout() ? std::size_t{threads * per_thread} : lines.size());
        ASSERT_GE(lines.size(), 30u);
        for (const auto& line : lines) ASSERT_TRUE(std::regex_match(line, whole)) << line;
    }
}

// A second launch must not delete the log that a running instance writes:
// the size rule applies only when no other process holds the file.
TEST_F(LoggingTest, FileStillWrittenByAnotherProcessIsKept) {
    // The child reports on ready once it has set up logging and written its line, then blocks on
    // go. That keeps the log file in use by a second process while this one sets up.
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int null_fd = ::open("/dev/null", O_WRONLY);
        // The child inherits the capture descriptor, so its records are sent to /dev/null instead
        // of into this test's captured output.
        set_stdout_fd_for_testing(null_fd);
        char byte = setup_logging(log_dir_) ? 'y' : 'n';
        log_info("tovra_lib", "running instance");
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(go[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    // Written past the logging code, so nothing trims it: the file is now over the size at which
    // set-up would start it anew.
    std::ofstream(log_dir_ / "tovra.log", std::ios::app) << std::string(40'001, 'o');

    ASSERT_TRUE(setup_logging(log_dir_).has_value());
    log_info("tovra_lib", "second launch");
    std::string file = log_file();
    // find gives npos, the largest value, when the text is gone, so this also fails if the running
    // instance's line was lost. Neither set-up nor the write after it may trim the file.
    EXPECT_TRUE(file.find("running instance") < file.find("ooo")) << file.substr(0, 80);
    EXPECT_TRUE(file.ends_with("second launch\n"));

    // Once the running instance has ended, the next set-up applies the rule.
    (void)!::write(go[1], "x", 1);
    int status = 0;
    // waitpid returns after the child has ended and its descriptors are closed, so set-up can't
    // still find the file held by it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);

    // Set-up runs again with no reset in between, so the hold this process has from its own second
    // launch must not count as another process.
    ASSERT_TRUE(setup_logging(log_dir_).has_value());
    log_info("tovra_lib", "third launch");
    file = log_file();
    EXPECT_EQ(lines_of(file).size(), 1u) << file.substr(0, 80);
    EXPECT_TRUE(file.ends_with("third launch\n"));
}

}  // namespace
}  // namespace tovra::logging
