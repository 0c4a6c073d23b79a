#pragma once
// Wall-clock and monotonic time behind one interface, so that code which
// stamps records or waits on time can be driven by a fake in tests.

#include <chrono>
#include <mutex>

#include "support/u128.h"

namespace tovra {

// Milliseconds since the Unix epoch from the system clock; 0 when the clock
// reads earlier than the epoch.
u128 now_ms();

// Whole seconds since the Unix epoch; 0 before the epoch.
long long now_unix_seconds();

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point system_now() const = 0;
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
    u128 epoch_ms() const;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point system_now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    static const SystemClock& instance();
};

// A clock that moves only when told to; both readings advance together.
class FakeClock final : public Clock {
public:
    explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{});
    std::chrono::system_clock::time_point system_now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
    void advance(std::chrono::nanoseconds by);
    void set_system_time(std::chrono::system_clock::time_point at);

private:
    mutable std::mutex mutex_;
    std::chrono::system_clock::time_point system_;
    std::chrono::steady_clock::time_point steady_{};
};

}  // namespace tovra
