/*
 * A gate that opens once: waiters block while held is set, and the release clears it for good,
 * since released makes later holds do nothing. Both flags are touched only under the mutex.
 */
#include "support/program_path.h"

#include <condition_variable>
#include <mutex>

namespace tovra {
namespace {

struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
};

Gate& gate() {
    static Gate instance;
    return instance;
}

}  // namespace

void hold_program_path() {
    Gate& g = gate();
    const std::lock_guard lock(g.lock);
    if (!g.released) g.held = true;
}

void release_program_path() {
    Gate& g = gate();
    {
        const std::lock_guard lock(g.lock);
        g.held = false;
        g.released = true;
    }
    g.changed.notify_all();
}

void await_program_path() {
    Gate& g = gate();
    std::unique_lock lock(g.lock);
    // The condition is tested before sleeping, so without a hold this returns at once, and a
    // spurious wake goes back to waiting.
    g.changed.wait(lock, [&] { return !g.held; });
}

}  // namespace tovra
