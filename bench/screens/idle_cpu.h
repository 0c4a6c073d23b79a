#pragma once
// What the application costs while nobody uses it: CPU time per second of
// all its processes (the application and the web views' processes) over a
// window of idle on home, in the states a person leaves it in, beside a
// static page in a bare WebKitGTK window on the same display (the floor).

#include <expected>
#include <string>

#include "bench/screens/set_up_machine.h"

namespace tovra::bench {

// Prints one line per state; fails when the application does not start.
std::expected<void, std::string> run_idle_cpu(SetUpMachine& machine, int seconds);

}  // namespace tovra::bench
