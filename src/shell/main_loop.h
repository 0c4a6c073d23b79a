#pragma once
// The GTK main loop that the shell runs; defined by the GTK shell.

#include <functional>

namespace tovra::shell {

// Queues the function to the GTK main loop; from any thread.
void post_to_main(std::function<void()> function);

// True on the thread that built the shell and runs its loop.
bool on_main_thread();

}  // namespace tovra::shell
