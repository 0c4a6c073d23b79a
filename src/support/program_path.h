#pragma once
// Programs started by name are looked up on PATH, which start-up takes from
// the user's login shell on a thread of its own so that the window need not
// wait for it. A start of a program by name waits until PATH is in place;
// without a hold (tests, tools) nothing waits.

namespace tovra {

// PATH is being worked out: later waits block until the release.
void hold_program_path();

// PATH is final; wakes every wait. Further holds are ignored.
void release_program_path();

// Returns once PATH is final.
void await_program_path();

}  // namespace tovra
