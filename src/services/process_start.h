#pragma once
// The time this process started, in milliseconds since the Unix epoch. It is
// read once, on first access; start-up touches it early so that it holds the
// start time rather than the time of its first reader.

#include "support/u128.h"

namespace tovra::services {

u128 process_started_at_ms();

}  // namespace tovra::services
