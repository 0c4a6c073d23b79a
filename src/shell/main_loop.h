#pragma once
// The GTK main loop that the shell runs; defined by the GTK shell.

#include <functional>

namespace tovra::shell {

// Queues the function to the GTK main loop; from any thread.
void post_to_main(std::function<void()> function);

}  // namespace tovra::shell
