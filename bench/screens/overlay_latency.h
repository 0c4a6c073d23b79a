#pragma once
// From the native dictation state announcement ("tovra://dictation_state")
// to the overlay's page showing the new state, over transitions between
// recording and idle driven through the real commands.

#include <expected>
#include <string>

#include "bench/screens/set_up_machine.h"

namespace tovra::bench {

// Prints the summary and its breakdown; fails when a transition is not seen.
std::expected<void, std::string> run_overlay_latency(SetUpMachine& machine, int transitions);

}  // namespace tovra::bench
