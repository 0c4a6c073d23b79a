#pragma once
// Panics: unrecoverable errors that end the process. Three kinds reach the
// crash-log hook: an explicit `panic`, an exception nobody caught (or any
// other std::terminate), and a fatal signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGABRT). Each is reported once on standard error and appended to
// "tovra-crash.log" in the user's runtime folder; neither goes through the log
// facility. The handler that was installed before then runs as usual.

#include <source_location>
#include <string>
#include <string_view>

namespace tovra::logging {

inline constexpr std::string_view crash_log_file_name = "tovra-crash.log";
// The location of a terminate or a fatal signal, where no source position is known.
inline constexpr std::string_view unknown_location = "<unknown>";
inline constexpr std::string_view unknown_payload = "Unknown panic payload";

struct PanicInfo {
    std::string_view location;  // "file:line:column"
    std::string_view message;
};

// Reports one panic: "[panic] thread={} location={} message={}" and a
// backtrace of the calling thread on standard error, then the record
// "[{unix seconds}] thread={} location={} message={}", the backtrace and
// "-----" appended to the crash log. A crash log that cannot be opened or
// written is skipped. Never fails, never allocates beyond the thread name.
void crash_log_panic_hook(const PanicInfo& info) noexcept;

// Installs the hook for terminate and the fatal signals, keeping the handlers
// installed before it; only the first call acts. The crash-log path is fixed
// here from the runtime folder (app_runtime_dir, created now if needed), so
// that the signal path needs no allocation. The calling thread gets its
// alternate signal stack.
void install_crash_log_panic_hook();

// Gives the calling thread an alternate stack for the fatal-signal handler,
// so that a thread whose own stack overflowed is reported too; released when
// the thread ends. A thread that has one already keeps it. Call it at the
// start of every long-lived thread that runs the application's code.
void install_signal_stack_for_this_thread();

// Reports through the hook and ends the process by abort. Before the hook is
// installed the report reaches standard error only.
[[noreturn]] void panic(std::string message, std::source_location where = std::source_location::current());

}  // namespace tovra::logging
