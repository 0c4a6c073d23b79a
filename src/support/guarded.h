#pragma once
// A value behind a mutex that remembers a failure inside it: when an
// exception leaves the scope of a guard, the lock becomes poisoned and later
// lockers receive an error instead of a value that may be half-updated.

#include <atomic>
#include <exception>
#include <expected>
#include <format>
#include <mutex>
#include <string_view>
#include <utility>

namespace tovra {

struct PoisonError {
    std::string_view message() const noexcept { return "poisoned lock: another task failed inside"; }
    bool operator==(const PoisonError&) const = default;
};

struct TryLockError {
    enum class Kind { poisoned, would_block };
    Kind kind;

    std::string_view message() const noexcept {
        return kind == Kind::poisoned ? PoisonError{}.message()
                                      : "try_lock failed because the operation would block";
    }
    bool operator==(const TryLockError&) const = default;
};

template <class T>
class Guarded {
public:
    // Access to the value while the lock is held. A guard must be released
    // on the thread that took it.
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              lock_(std::move(other.lock_)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        Guard& operator=(Guard&&) = delete;

        ~Guard() {
            // Only an exception thrown since the lock was taken counts: a
            // guard used inside a destructor during unwinding stays clean.
            if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_)
                owner_->poisoned_.store(true);
        }

        T& operator*() const noexcept { return owner_->value_; }
        T* operator->() const noexcept { return &owner_->value_; }

    private:
        friend class Guarded;
        Guard(Guarded& owner, std::unique_lock<std::mutex> lock)
            : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

        Guarded* owner_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_at_entry_;
    };

    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the lock; a poisoned lock is released again and reported.
    std::expected<Guard, PoisonError> lock() {
        std::unique_lock held(mutex_);
        if (poisoned_.load())
            return std::unexpected(PoisonError{});
        return Guard(*this, std::move(held));
    }

    std::expected<Guard, TryLockError> try_lock() {
        std::unique_lock held(mutex_, std::try_to_lock);
        if (!held.owns_lock())
            return std::unexpected(TryLockError{TryLockError::Kind::would_block});
        if (poisoned_.load())
            return std::unexpected(TryLockError{TryLockError::Kind::poisoned});
        return Guard(*this, std::move(held));
    }

    // For the one caller that repairs the value after a failure: it locks
    // whatever the mark says, checks is_poisoned() under the guard, resets
    // the value and then calls clear_poison().
    Guard lock_ignoring_poison() { return Guard(*this, std::unique_lock(mutex_)); }

    bool is_poisoned() const noexcept { return poisoned_.load(); }
    void clear_poison() noexcept { poisoned_.store(false); }

private:
    std::mutex mutex_;
    std::atomic<bool> poisoned_{false};
    T value_;
};

}  // namespace tovra

template <>
struct std::formatter<tovra::PoisonError> : std::formatter<std::string_view> {
    auto format(const tovra::PoisonError& error, std::format_context& context) const {
        return std::formatter<std::string_view>::format(error.message(), context);
    }
};

template <>
struct std::formatter<tovra::TryLockError> : std::formatter<std::string_view> {
    auto format(const tovra::TryLockError& error, std::format_context& context) const {
        return std::formatter<std::string_view>::format(error.message(), context);
    }
};
