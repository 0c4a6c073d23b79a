/*
 * Tests the crash reports by letting child processes really crash. run_in_child forks, sends the
 * child's standard error into a pipe, points its folders at the test's own folder and runs a body
 * that panics, throws or raises a signal, as a rule after installing the hook. The parent then
 * checks the exit status, the captured text and the crash log. Handlers, environment and thread
 * names changed in a child end with it, so cases don't affect each other. The crash log outlives
 * its child, so a case that needs a log of its own removes the old one first.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <source_location>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/logging/panic.h"
#include "support/thread_name.h"

namespace tovra::logging {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts matches that don't overlap. part must not be empty: the search moves on by its length and
// would never advance.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string location_text(const std::source_location& where) {
    return std::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

struct Outcome {
    int status = 0;
    std::string standard_error;
};

// Runs body in a forked child whose standard error is captured and whose
// runtime and temporary folders are tmpdir (without a runtime folder when
// runtime is false); panics end the child, never this process.
Outcome run_in_child(const fs::path& tmpdir, const std::function<void()>& body, bool runtime = true) {
    int pipe_fds[2];
    // A failed pipe yields status 0 and no text, which killed_by takes for a normal exit, so the
    // caller's checks fail.
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        const rlimit no_core{0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);
        ::dup2(pipe_fds[1], STDERR_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::setenv("TMPDIR", tmpdir.c_str(), 1);
        if (runtime)
            ::setenv("XDG_RUNTIME_DIR", tmpdir.c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        // An exception must not reach the test framework's handler here.
        [&]() noexcept { body(); }();
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Outcome outcome;
    char buffer[4096];
    // The pipe is emptied before waitpid: a child with more output than the pipe holds would block
    // on its write and never end. read returns 0 once the last write end is closed, which is why
    // the parent closed its own copy first.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        outcome.standard_error.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    ::waitpid(child, &outcome.status, 0);
    return outcome;
}

bool killed_by(int status, int signal) { return WIFSIGNALED(status) && WTERMSIG(status) == signal; }

class PanicTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::path(::testing::TempDir()) / "tovra-panic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        tmpdir_ = pattern;
    }
    void TearDown() override { fs::remove_all(tmpdir_); }

    fs::path crash_log() const { return tmpdir_ / "tovra-crash.log"; }

    fs::path tmpdir_;
};

struct PanicCase {
    const char* name;
    std::function<void()> raise_it;
    std::string location;
    std::string message;
    int signal;
};

// Handed to panic explicitly, so the test knows the expected location without having to match the
// line of the call.
const std::source_location explicit_site = std::source_location::current();

TEST_F(PanicTest, EveryKindIsReportedOnceOnStandardErrorAndInTheCrashLog) {
    const std::string unknown(unknown_location);
    // A C++ exception carries no throw location, so those cases and the signals expect
    // unknown_location. The runtime_error is reported with its what() text and the two strings
    // with their own; the int has no text and gets a fixed message.
    const PanicCase cases[] = {
        {"explicit", [] { panic("model slot lost", explicit_site); }, location_text(explicit_site), "model slot lost",
         SIGABRT},
        {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, unknown, "disk on fire", SIGABRT},
        {"string", [] { throw std::string("built text"); }, unknown, "built text", SIGABRT},
        {"literal", [] { throw "fixed text"; }, unknown, "fixed text", SIGABRT},
        {"int", [] { throw 42; }, unknown, "Unknown panic payload", SIGABRT},
        {"segfault",
         [] {
             // A page mapped with no access is sure to fault on the write. volatile keeps the
             // compiler from dropping the store, and in the cases below it hides the pointer's
             // value, so that the bad call is really made.
             void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile int*>(page) = 1;
         },
         unknown, "fatal signal SIGSEGV (segmentation fault)", SIGSEGV},
        {"sigfpe", [] { ::raise(SIGFPE); }, unknown, "fatal signal SIGFPE (arithmetic error)", SIGFPE},
        {"null_function",
         [] {
             void (*volatile nothing)() = nullptr;
             nothing();
         },
         unknown, "fatal signal SIGSEGV (segmentation fault)", SIGSEGV},
        // A jump to where nothing is mapped, as through a corrupted pointer
        // or return address (below 64 KiB no memory is ever mapped): the
        // unwinder reads the code there to find the frame and faults inside
        // the handler.
        {"wild_jump",
         [] {
             void (*volatile nowhere)() = reinterpret_cast<void (*)()>(std::uintptr_t{0x10});
             nowhere();
         },
         unknown, "fatal signal SIGSEGV (segmentation fault)", SIGSEGV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Records are appended, so the log of the case before must go for the single-record checks
        // to hold.
        fs::remove(crash_log());
        const long long before = std::time(nullptr);
        const Outcome outcome = run_in_child(tmpdir_, [&] {
            set_current_thread_name("worker");
            install_crash_log_panic_hook();
            c.raise_it();
        });
        const long long after = std::time(nullptr);

        EXPECT_TRUE(killed_by(outcome.status, c.signal)) << outcome.status;
        const std::string line = "thread=worker location=" + c.location + " message=" + c.message + "\n";
        // Panics and exceptions end in SIGABRT after the report; ending the process must not
        // produce a second one.
        EXPECT_EQ(count_of(outcome.standard_error, "[panic] "), 1u) << outcome.standard_error;
        EXPECT_TRUE(outcome.standard_error.starts_with("[panic] " + line)) << outcome.standard_error;

        const std::string record = read_file(crash_log());
        std::smatch match;
        ASSERT_TRUE(std::regex_search(record, match, std::regex(R"(^\[(\d+)\] )"))) << record;
        EXPECT_GE(std::stoll(match[1]), before);
        EXPECT_LE(std::stoll(match[1]), after);
        // match.length(0) is the length of the bracketed time with its space: for "[1700000000] "
        // it is 13, and the line must start right there.
        EXPECT_EQ(record.substr(match.length(0), line.size()), line);
        // The report line and the closing dashes account for two newlines, so a third means at
        // least one line of backtrace.
        EXPECT_GT(count_of(record, "\n"), 2u) << "no backtrace: " << record;
        EXPECT_TRUE(record.ends_with("\n-----\n"));
        EXPECT_EQ(count_of(record, "-----\n"), 1u);
    }
}

TEST_F(PanicTest, ThreadWithoutNameIsReportedAsUnnamed) {
    const Outcome outcome = run_in_child(tmpdir_, [] {
        install_crash_log_panic_hook();
        // join never returns here, as the panic in the thread ends the whole process with SIGABRT.
        std::thread([] { panic("from a worker"); }).join();
    });
    EXPECT_TRUE(killed_by(outcome.status, SIGABRT));
    EXPECT_NE(outcome.standard_error.find("[panic] thread=unnamed thread location="), std::string::npos)
        << outcome.standard_error;
    EXPECT_NE(read_file(crash_log()).find("] thread=unnamed thread location="), std::string::npos);
}

TEST_F(PanicTest, PreviousHandlersRunAfterTheReport) {
    struct Case {
        const char* name;
        std::function<void()> install_previous;
        std::function<void()> raise_it;
        int exit_code;
    };
    // Static storage lets the handler lambdas use it without a capture; with one they could not
    // convert to the plain function pointer that sa_handler takes.
    static constexpr std::string_view previous_line = "previous handler ran\n";
    const Case cases[] = {
        {"terminate",
         [] {
             std::set_terminate([] {
                 (void)!::write(STDERR_FILENO, previous_line.data(), previous_line.size());
                 ::_exit(3);
             });
         },
         [] { throw std::logic_error("broken"); }, 3},
        {"signal",
         [] {
             struct sigaction action {};
             action.sa_handler = [](int) {
                 (void)!::write(STDERR_FILENO, previous_line.data(), previous_line.size());
                 ::_exit(4);
             };
             ::sigaction(SIGBUS, &action, nullptr);
         },
         [] { ::raise(SIGBUS); }, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = run_in_child(tmpdir_, [&] {
            // Must come before the hook, which has to remember this handler and call it after its
            // own report. Exit codes 3 and 4 show that the earlier handler ended the process, not
            // a signal.
            c.install_previous();
            install_crash_log_panic_hook();
            c.raise_it();
        });
        EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == c.exit_code) << outcome.status;
        const auto report = outcome.standard_error.find("[panic] ");
        const auto previous = outcome.standard_error.find(previous_line);
        ASSERT_NE(report, std::string::npos) << outcome.standard_error;
        EXPECT_TRUE(previous != std::string::npos && previous > report) << outcome.standard_error;
    }
}

// Without a runtime folder the log goes to a folder of this user's own in
// the temporary folder, readable by no one else.
TEST_F(PanicTest, WithoutARuntimeFolderTheLogIsPrivate) {
    const Outcome outcome = run_in_child(tmpdir_, [] {
        install_crash_log_panic_hook();
        panic("private");
    }, false);
    EXPECT_TRUE(killed_by(outcome.status, SIGABRT));
    const fs::path folder = tmpdir_ / ("com.tovra.app-" + std::to_string(::getuid()));
    const fs::path log = folder / "tovra-crash.log";
    EXPECT_NE(read_file(log).find("message=private\n"), std::string::npos);
    EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(log).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A link planted at the folder's name in the shared temporary folder is
// not used: no crash log is written where it points.
TEST_F(PanicTest, APlantedFolderLinkIsNotUsed) {
    const fs::path elsewhere = tmpdir_ / "elsewhere";
    fs::create_directory(elsewhere);
    // The target has just the mode that a private folder should have, so its permissions give no
    // ground for refusal: it is the link itself that must be noticed.
    fs::permissions(elsewhere, fs::perms::owner_all);
    fs::create_directory_symlink(elsewhere, tmpdir_ / ("com.tovra.app-" + std::to_string(::getuid())));
    const Outcome outcome = run_in_child(tmpdir_, [] {
        install_crash_log_panic_hook();
        panic("planted folder");
    }, false);
    EXPECT_TRUE(killed_by(outcome.status, SIGABRT));
    EXPECT_NE(outcome.standard_error.find("message=planted folder\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(elsewhere / "tovra-crash.log"));
}

TEST_F(PanicTest, UnwritableTemporaryFolderStillReachesStandardError) {
    // Serves as both runtime and temporary folder and doesn't exist, not even its parent. The hook
    // must neither create it nor let the failed log keep the report from standard error.
    const fs::path missing = tmpdir_ / "missing" / "folder";
    const Outcome outcome = run_in_child(missing, [] {
        install_crash_log_panic_hook();
        throw std::runtime_error("nowhere to write");
    });
    EXPECT_TRUE(killed_by(outcome.status, SIGABRT));
    EXPECT_NE(outcome.standard_error.find("message=nowhere to write\n"), std::string::npos) << outcome.standard_error;
    // The default terminate handler, which was installed before, still ran.
    EXPECT_NE(outcome.standard_error.find("terminate called after throwing"), std::string::npos);
    EXPECT_FALSE(fs::exists(missing));
}

TEST_F(PanicTest, TwoPanicsAppendTwoRecordsToOneLog) {
    for (const char* message : {"first", "second"})
        run_in_child(tmpdir_, [&] {
            install_crash_log_panic_hook();
            panic(message);
        });
    const std::string log = read_file(crash_log());
    EXPECT_EQ(count_of(log, "-----\n"), 2u) << log;
    const auto first = log.find("message=first\n"), second = log.find("message=second\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(log.find("-----\n"), second);
    EXPECT_TRUE(log.ends_with("-----\n"));
}

TEST_F(PanicTest, LinkAtTheCrashLogNameIsNotFollowed) {
    // Opening the log through the link would append to this file, so its text must come out
    // unchanged. The report still has to reach standard error.
    const fs::path target = tmpdir_ / "victim";
    std::ofstream(target) << "untouched";
    fs::create_symlink(target, crash_log());
    const Outcome outcome = run_in_child(tmpdir_, [] {
        install_crash_log_panic_hook();
        panic("planted link");
    });
    EXPECT_TRUE(killed_by(outcome.status, SIGABRT));
    EXPECT_NE(outcome.standard_error.find("message=planted link\n"), std::string::npos);
    EXPECT_EQ(read_file(target), "untouched");
    EXPECT_TRUE(fs::is_symlink(crash_log()));
}

// Read on each call and volatile, so the compiler can't assume that the recursion has no end.
volatile bool keep_recursing = true;

// Each call takes at least 1 KiB, so a 1 MiB stack is used up after about 1000 calls at most.
// Adding frame[0] after the inner call keeps it from becoming a tail call, which would reuse the
// frame.
[[gnu::noinline]] int exhaust_stack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (!keep_recursing) return frame[0];
    return exhaust_stack(depth + 1) + frame[0];
}

// The handler cannot run on a stack that has no room left: it needs the
// alternate stack of the thread that overflowed.
TEST_F(PanicTest, StackOverflowIsReportedOnTheMainThreadAndOnWorkers) {
    const PanicCase cases[] = {
        {"main thread",
         [] {
             set_current_thread_name("main");
             rlimit stack{};
             ::getrlimit(RLIMIT_STACK, &stack);
             // A soft limit of 1 MiB (1 << 20) makes the overflow come fast, even where the stack
             // is unlimited: RLIM_INFINITY is the largest value, so min picks 1 MiB. A lower limit
             // already in force stays.
             stack.rlim_cur = std::min<rlim_t>(stack.rlim_cur, 1 << 20);
             ::setrlimit(RLIMIT_STACK, &stack);
             install_crash_log_panic_hook();
             exhaust_stack(0);
         },
         "", "", SIGSEGV},
        {"worker",
         [] {
             install_crash_log_panic_hook();
             std::thread([] {
                 set_current_thread_name("worker");
                 // An alternate signal stack belongs to one thread, so installing the hook from
                 // the main thread doesn't provide one here. Without it the handler would have to
                 // run on the full stack, and the process would die without a report.
                 install_signal_stack_for_this_thread();
                 exhaust_stack(0);
             }).join();
         },
         "", "", SIGSEGV},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(crash_log());
        const Outcome outcome = run_in_child(tmpdir_, c.raise_it);
        EXPECT_TRUE(killed_by(outcome.status, SIGSEGV)) << outcome.status;
        const std::string thread = c.name == std::string("worker") ? "worker" : "main";
        const std::string line =
            "thread=" + thread + " location=<unknown> message=fatal signal SIGSEGV (segmentation fault)\n";
        EXPECT_TRUE(outcome.standard_error.starts_with("[panic] " + line)) << outcome.standard_error.substr(0, 300);
        const std::string record = read_file(crash_log());
        EXPECT_NE(record.find("] " + line), std::string::npos) << record.substr(0, 300);
        EXPECT_TRUE(record.ends_with("\n-----\n"));
    }
}

TEST_F(PanicTest, PanicBeforeInstallingReachesStandardErrorOnly) {
    // No hook is installed, so panic itself has to print the report and abort. The folder for the
    // crash log exists and could be written to, yet no log may appear.
    const Outcome outcome = run_in_child(tmpdir_, [] { panic("too early"); });
    EXPECT_TRUE(killed_by(outcome.status, SIGABRT));
    EXPECT_NE(outcome.standard_error.find("[panic] thread=unnamed thread location="), std::string::npos);
    EXPECT_NE(outcome.standard_error.find(" message=too early\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(crash_log()));
}

}  // namespace
}  // namespace tovra::logging
