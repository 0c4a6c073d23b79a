/*
 * Turns clock readings into epoch counts and supplies the real and the hand-driven clock.
 * Clock::epoch_ms() goes through the virtual system_now(), so it follows a fake clock, while the
 * free functions read the system clock directly.
 */
#include "support/clock.h"

namespace tovra {
namespace {

u128 epoch_ms_of(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Clamped before the cast, since a negative count would become a huge unsigned number.
    return ms < 0 ? 0 : static_cast<u128>(ms);
}

}  // namespace

u128 now_ms() { return epoch_ms_of(std::chrono::system_clock::now()); }

long long now_unix_seconds() {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    return s < 0 ? 0 : static_cast<long long>(s);
}

u128 Clock::epoch_ms() const { return epoch_ms_of(system_now()); }

std::chrono::system_clock::time_point SystemClock::system_now() const { return std::chrono::system_clock::now(); }
std::chrono::steady_clock::time_point SystemClock::steady_now() const { return std::chrono::steady_clock::now(); }

const SystemClock& SystemClock::instance() {
    static const SystemClock clock;
    return clock;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point start) : system_(start) {}

std::chrono::system_clock::time_point FakeClock::system_now() const {
    std::lock_guard lock(mutex_);
    return system_;
}

std::chrono::steady_clock::time_point FakeClock::steady_now() const {
    std::lock_guard lock(mutex_);
    return steady_;
}

void FakeClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    // The system clock's unit may be coarser than a nanosecond, and that conversion has to be
    // explicit.
    system_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    steady_ += by;
}

// Leaves the steady reading alone, like a real wall clock being adjusted.
void FakeClock::set_system_time(std::chrono::system_clock::time_point at) {
    std::lock_guard lock(mutex_);
    system_ = at;
}

}  // namespace tovra
