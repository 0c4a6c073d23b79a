#pragma once
// Names of the program's own threads. The operating system gives every
// thread the process name by default, so a thread counts as named only when
// the program named it here (the main thread is named "main" at start).

#include <optional>
#include <string>

namespace tovra {

// Names the calling thread; also sets the system-visible name (cut to the
// 15 bytes the kernel keeps) so that debuggers and `ps` show it.
void set_current_thread_name(const std::string& name);

std::optional<std::string> current_thread_name();

}  // namespace tovra
