#include "support/thread_name.h"

#include <pthread.h>
#include <unistd.h>

namespace tovra {
namespace {
thread_local std::optional<std::string> thread_name;
}

void set_current_thread_name(const std::string& name) {
    thread_name = name;
    // The main thread's kernel name is the process name that tools such as
    // pgrep match, so only the other threads get a system-visible name.
    if (::gettid() != ::getpid()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::optional<std::string> current_thread_name() { return thread_name; }

}  // namespace tovra
