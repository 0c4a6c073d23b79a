#pragma once
// From the start of the application's process to its home screen being
// interactive (the page's own mark), over cold starts of a set-up machine.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "bench/screens/set_up_machine.h"

namespace tovra::bench {

// Prints each start and the summary; fails when a start does not get home.
// With `compare`, that program starts in turns with the built one and both
// are summed up.
std::expected<void, std::string> run_start_to_home(SetUpMachine& machine, int starts,
                                                   const std::optional<std::filesystem::path>& compare);

}  // namespace tovra::bench
