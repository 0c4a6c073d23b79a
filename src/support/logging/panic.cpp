#include "support/logging/panic.h"

#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <format>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "support/app_paths.h"
#include "support/fd_io.h"
#include "support/thread_name.h"

namespace tovra::logging {
namespace {

constexpr std::array fatal_signals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int max_frames = 128;

struct sigaction previous_actions[NSIG];
std::terminate_handler previous_terminate = nullptr;
// Empty until the hook is installed: then no crash log is written.
char crash_log_path[4096];

// Set once this thread has reported a panic, so that the abort that follows
// (from panic() or from the previous terminate handler) is not reported again.
thread_local bool reported_on_this_thread = false;

// Set while this thread takes a step of the report that may fault in its
// turn: the unwinder reads the code at the crashed frame's address, which
// after a jump to address 0 is no memory at all. The fault comes back to
// the step's start instead of ending the process with half a report.
thread_local sigjmp_buf* fault_guard = nullptr;

// One writev for a whole line, so that an appended line stays whole beside
// the records of other processes.
void write_line(int fd, std::initializer_list<std::string_view> pieces) noexcept {
    std::array<iovec, 12> vectors{};
    std::size_t count = 0, total = 0;
    for (std::string_view piece : pieces) {
        if (count == vectors.size()) break;
        vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
        total += piece.size();
    }
    ssize_t written;
    do written = ::writev(fd, vectors.data(), static_cast<int>(count));
    while (written < 0 && errno == EINTR);
    if (written < 0 || static_cast<std::size_t>(written) == total) return;
    auto skip = static_cast<std::size_t>(written);
    for (std::string_view piece : pieces) {
        if (skip >= piece.size()) {
            skip -= piece.size();
            continue;
        }
        write_all(fd, piece.substr(skip));
        skip = 0;
    }
}

long long unix_seconds() noexcept {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return now.tv_sec;
}

std::string_view signal_message(int signal) noexcept {
    switch (signal) {
        case SIGSEGV: return "fatal signal SIGSEGV (segmentation fault)";
        case SIGBUS: return "fatal signal SIGBUS (bus error)";
        case SIGFPE: return "fatal signal SIGFPE (arithmetic error)";
        case SIGILL: return "fatal signal SIGILL (illegal instruction)";
        case SIGABRT: return "fatal signal SIGABRT (abort)";
    }
    return "fatal signal";
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    if (sigjmp_buf* guard = fault_guard) {
        fault_guard = nullptr;
        ::siglongjmp(*guard, 1);
    }
    int saved_errno = errno;
    if (!reported_on_this_thread) {
        reported_on_this_thread = true;
        crash_log_panic_hook({unknown_location, signal_message(signal)});
    }
    // Give the signal to the disposition that was there before. A fault
    // raised by the processor happens again when this handler returns; a
    // signal that was sent is sent again, pending until we return.
    ::sigaction(signal, &previous_actions[signal], nullptr);
    if (info == nullptr || info->si_code <= 0) ::raise(signal);
    errno = saved_errno;
}

void on_terminate() noexcept {
    if (!reported_on_this_thread) {
        reported_on_this_thread = true;
        std::string message;
        if (std::exception_ptr current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                message = error.what();
            } catch (const std::string& text) {
                message = text;
            } catch (const char* text) {
                message = text ? text : unknown_payload;
            } catch (...) {
                message = unknown_payload;
            }
        } else {
            message = "terminate called without an active exception";
        }
        crash_log_panic_hook({unknown_location, message});
    }
    if (previous_terminate) previous_terminate();
    std::abort();
}

// The handler runs on this stack when the thread's own stack is exhausted;
// the backtrace and the unwinder need a few pages of it. The page below it
// stays unmapped, so that an overflow of this stack faults rather than
// writing over other memory.
class SignalStack {
public:
    SignalStack() {
        stack_t current{};
        if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        const std::size_t usable = std::max<std::size_t>(64 * 1024, SIGSTKSZ);
        const std::size_t size = page + (usable + page - 1) / page * page;
        void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
        if (memory == MAP_FAILED) return;
        ::mprotect(memory, page, PROT_NONE);
        stack_t stack{};
        stack.ss_sp = static_cast<char*>(memory) + page;
        stack.ss_size = size - page;
        if (::sigaltstack(&stack, nullptr) != 0) {
            ::munmap(memory, size);
            return;
        }
        memory_ = memory;
        size_ = size;
    }
    ~SignalStack() {
        if (!memory_) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory_, size_);
    }
    SignalStack(const SignalStack&) = delete;
    SignalStack& operator=(const SignalStack&) = delete;

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
};

// Runs the step with the fault signals let through (the handler that reports
// one runs with its own signal blocked, and a fault while it is blocked ends
// the process at once). Answers false when a fault cut the step short; the
// signal mask is then as it was before.
template <class Step>
bool run_guarded(Step&& step) noexcept {
    sigset_t faults, previous;
    sigemptyset(&faults);
    for (int signal : fatal_signals)
        if (signal != SIGABRT) sigaddset(&faults, signal);
    sigjmp_buf guard;
    if (::sigsetjmp(guard, 1) != 0) return false;
    fault_guard = &guard;
    ::pthread_sigmask(SIG_UNBLOCK, &faults, &previous);
    step();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    fault_guard = nullptr;
    return true;
}

constexpr std::string_view cut_short_line = "backtrace cut short: the unwinder faulted\n";

// The frames of the calling thread's stack; when the unwinder faults, the
// frames it found until then.
int guarded_backtrace(void** frames, bool& cut_short) noexcept {
    std::fill_n(frames, max_frames, nullptr);
    int count = 0;
    cut_short = !run_guarded([&] { count = ::backtrace(frames, max_frames); });
    // backtrace() stores each frame as it finds it.
    if (cut_short) count = static_cast<int>(std::find(frames, frames + max_frames, nullptr) - frames);
    return count;
}

void write_backtrace(int fd, void* const* frames, int count, bool cut_short) noexcept {
    if (!run_guarded([&] { ::backtrace_symbols_fd(frames, count, fd); }) || cut_short) write_all(fd, cut_short_line);
}

}  // namespace

void install_signal_stack_for_this_thread() { static thread_local SignalStack stack; }

void crash_log_panic_hook(const PanicInfo& info) noexcept {
    std::optional<std::string> name;
    try {
        name = current_thread_name();
    } catch (...) {
    }
    std::string_view thread = name ? std::string_view(*name) : std::string_view("unnamed thread");

    // The header first, on both, so that a report whose unwinding fails still
    // says what happened.
    write_line(STDERR_FILENO, {"[panic] thread=", thread, " location=", info.location, " message=", info.message, "\n"});
    int fd = -1;
    if (crash_log_path[0] != '\0') {
        // O_NOFOLLOW: a link planted at this name must not turn the append
        // into a write to some other file. Owner-only: crash reports quote
        // dictations.
        fd = ::open(crash_log_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd >= 0) {
        char seconds[24];
        auto end = std::to_chars(seconds, seconds + sizeof seconds, unix_seconds()).ptr;
        write_line(fd, {"[", std::string_view(seconds, static_cast<std::size_t>(end - seconds)), "] thread=", thread,
                        " location=", info.location, " message=", info.message, "\n"});
    }

    void* frames[max_frames];
    bool cut_short = false;
    const int frame_count = guarded_backtrace(frames, cut_short);
    write_backtrace(STDERR_FILENO, frames, frame_count, cut_short);
    if (fd < 0) return;
    write_backtrace(fd, frames, frame_count, cut_short);
    write_all(fd, "-----\n");
    ::close(fd);
}

void install_crash_log_panic_hook() {
    static std::once_flag once;
    std::call_once(once, [] {
        // In the user's private folder: in the shared temporary folder another
        // user could pre-create the log and read what is appended.
        if (const auto folder = app_runtime_dir()) {
            std::string path = (*folder / crash_log_file_name).string();
            if (path.size() < sizeof crash_log_path) std::memcpy(crash_log_path, path.c_str(), path.size() + 1);
        }
        // The first backtrace loads the unwinder, which allocates; do it
        // now rather than inside a signal handler.
        void* frame[1];
        ::backtrace(frame, 1);

        previous_terminate = std::set_terminate(on_terminate);
        for (int signal : fatal_signals) {
            struct sigaction action {};
            action.sa_sigaction = on_fatal_signal;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, &previous_actions[signal]);
        }
    });
    install_signal_stack_for_this_thread();
}

[[noreturn]] void panic(std::string message, std::source_location where) {
    if (!reported_on_this_thread) {
        reported_on_this_thread = true;
        std::string location = std::format("{}:{}:{}", where.file_name(), where.line(), where.column());
        crash_log_panic_hook({location, message});
    }
    std::abort();
}

}  // namespace tovra::logging
