#pragma once
// The whole start-up of the application. Never returns: the process ends
// when the shell's event loop ends.

namespace tovra::app {

[[noreturn]] void run();

}  // namespace tovra::app
