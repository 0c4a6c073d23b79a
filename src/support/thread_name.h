#pragma once
// Names of the program's own threads. The operating system gives every
// thread the process name by default, so a thread counts as named only when
// the program named it here (the main thread is named "main" at start).

#include <optional>
#include <string>

namespace tovra {

// Names the calling thread; on threads other than the main one also sets the
// system-visible name (cut to the 15 bytes the kernel keeps) so that
// debuggers and `ps` show it. The main thread's system name is the process
// name and stays as it is.
void set_current_thread_name(const std::string& name);

std::optional<std::string> current_thread_name();

}  // namespace tovra
