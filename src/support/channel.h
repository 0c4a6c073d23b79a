/*
 * Each channel is one heap-allocated state block that its ends share through shared_ptr, with a
 * mutex over the data and a condition variable for the receiver to wait on. A send stores the
 * value under the lock and then notifies. An end that goes away records this in the same block,
 * which is how the other end learns of it. An end whose state_ is null, after a move or a used
 * oneshot send, answers calls with a disconnect error instead of touching memory. Failures come
 * back through std::expected, and the formatters at the bottom make the error types printable.
 */
#pragma once
// Message channels between threads.
//
// channel<T>() is an unbounded first-in first-out queue with any number of
// senders and one receiver. Sending never blocks; it fails once the receiver
// is gone. Receiving fails once every sender is gone and the queue is empty,
// so a worker loop ends by itself when its last producer goes away.
//
// oneshot<T>() carries exactly one reply. A requester waiting on it learns
// when the answering side dropped its sender without answering, instead of
// waiting forever. Use std::monostate for a reply without a value.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <format>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace tovra {

struct SendError {
    std::string_view message() const noexcept { return "sending on a disconnected channel"; }
    bool operator==(const SendError&) const = default;
};

struct RecvError {
    std::string_view message() const noexcept { return "receiving on a closed channel"; }
    bool operator==(const RecvError&) const = default;
};

// Tells a queue that may still fill (empty) from one that no longer can (disconnected), so a
// polling caller knows whether trying again makes sense.
struct TryRecvError {
    enum class Kind { empty, disconnected };
    Kind kind;

    std::string_view message() const noexcept {
        return kind == Kind::empty ? "receiving on an empty channel" : RecvError{}.message();
    }
    bool operator==(const TryRecvError&) const = default;
};

// After a timeout the channel is still usable and the caller may wait again; disconnected is
// final.
struct RecvTimeoutError {
    enum class Kind { timeout, disconnected };
    Kind kind;

    std::string_view message() const noexcept {
        return kind == Kind::timeout ? "timed out waiting on channel" : "channel is empty and sending half is closed";
    }
    bool operator==(const RecvTimeoutError&) const = default;
};

template <class T>
class Receiver;
template <class T>
class OneshotReceiver;

namespace detail {

// The data fields are read and changed only with the mutex held; the block lives until the last
// end holding it lets go.
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    // Starts at 1 for the sender that channel() builds, because the private constructor does not
    // count itself. Copies add one, release() takes one off. Once at 0 it stays there, since a
    // copy needs a live sender to copy from.
    std::size_t senders = 1;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
public:
    // A copy counts as one more sender; a moved-from sender yields an equally empty copy with
    // nothing to count.
    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            std::lock_guard held(state_->mutex);
            ++state_->senders;
        }
    }
    Sender(Sender&& other) noexcept = default;
    // Taking the argument by value serves copy and move assignment alike. After the swap the
    // parameter holds the old state, and its destructor signs this sender off the old channel.
    Sender& operator=(Sender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    ~Sender() { release(); }

    // The value is consumed either way: on failure it is destroyed with the call, not handed back.
    std::expected<void, SendError> send(T value) const {
        if (!state_)
            return std::unexpected(SendError{});
        {
            std::lock_guard held(state_->mutex);
            if (!state_->receiver_alive)
                return std::unexpected(SendError{});
            state_->queue.push_back(std::move(value));
        }
        // Notified after unlocking, so the woken receiver does not run straight into a held mutex.
        // One wake-up is enough because the receiver cannot be copied.
        state_->ready.notify_one();
        return {};
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    void release() noexcept {
        if (!state_)
            return;
        bool last;
        {
            std::lock_guard held(state_->mutex);
            last = --state_->senders == 0;
        }
        // Only the step to zero senders changes the receiver's wait condition. state_ is reset
        // after the notify, so the condition variable is still alive here.
        if (last)
            state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    Receiver(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits for the next message; fails when the queue is empty and no
    // sender is left.
    std::expected<T, RecvError> recv() {
        if (!state_)
            return std::unexpected(RecvError{});
        std::unique_lock held(state_->mutex);
        // The predicate is checked before sleeping and after each wake-up, so a message sent
        // earlier or a spurious wake-up does no harm.
        state_->ready.wait(held, [&] { return !state_->queue.empty() || state_->senders == 0; });
        // Messages come before the disconnect: with two queued and no sender left, two calls
        // succeed and the third fails.
        if (state_->queue.empty())
            return std::unexpected(RecvError{});
        return pop();
    }

    std::expected<T, TryRecvError> try_recv() {
        if (!state_)
            return std::unexpected(TryRecvError{TryRecvError::Kind::disconnected});
        std::lock_guard held(state_->mutex);
        if (!state_->queue.empty())
            return pop();
        return std::unexpected(
            TryRecvError{state_->senders == 0 ? TryRecvError::Kind::disconnected : TryRecvError::Kind::empty});
    }

    template <class Rep, class Period>
    std::expected<T, RecvTimeoutError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_)
            return std::unexpected(RecvTimeoutError{RecvTimeoutError::Kind::disconnected});
        std::unique_lock held(state_->mutex);
        // The result of the wait is ignored and the queue looked at again, so a message that
        // arrives right at the deadline is still returned. A zero timeout amounts to a single
        // check.
        state_->ready.wait_for(held, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
        if (!state_->queue.empty())
            return pop();
        return std::unexpected(RecvTimeoutError{state_->senders == 0 ? RecvTimeoutError::Kind::disconnected
                                                                      : RecvTimeoutError::Kind::timeout});
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel();
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    // Called with the channel's mutex held.
    T pop() {
        // Moved out first, because pop_front destroys the element. The queue must not be empty.
        T value = std::move(state_->queue.front());
        state_->queue.pop_front();
        return value;
    }

    void release() noexcept {
        if (!state_)
            return;
        // Messages nobody will read are destroyed here, outside the lock:
        // they may hold reply senders whose waiters must wake, or senders of
        // this very channel.
        std::deque<T> unread;
        {
            std::lock_guard held(state_->mutex);
            // Set under the same lock that empties the queue, so a concurrent send either lands in
            // the queue before the swap or sees the flag and fails; no message is left behind.
            state_->receiver_alive = false;
            unread.swap(state_->queue);
        }
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
    auto state = std::make_shared<detail::ChannelState<T>>();
    // Both temporaries are moved into the pair, which leaves them with a null state_, so their
    // destructors do not lower the sender count.
    return {Sender<T>(state), Receiver<T>(state)};
}

namespace detail {

// A waiting receiver is done when value is set or sender_alive is false. A successful send does
// both under one lock, so value has to be checked first.
template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&& other) noexcept = default;
    OneshotSender& operator=(OneshotSender other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    OneshotSender(const OneshotSender&) = delete;
    ~OneshotSender() { release(); }

    // Delivers the reply; the sender is spent afterwards, and a second send
    // fails like a send to a receiver that is gone.
    std::expected<void, SendError> send(T value) {
        if (!state_)
            return std::unexpected(SendError{});
        // Taking the state out of the member is what spends the sender: a second send finds null,
        // and the destructor has nothing left to report.
        auto state = std::move(state_);
        {
            std::lock_guard held(state->mutex);
            state->sender_alive = false;
            if (!state->receiver_alive)
                return std::unexpected(SendError{});
            state->value.emplace(std::move(value));
        }
        state->ready.notify_all();
        return {};
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

    // Does work only for a sender that never sent. It clears sender_alive with value still empty,
    // which wakes the receiver into its failure branch.
    void release() noexcept {
        if (!state_)
            return;
        {
            std::lock_guard held(state_->mutex);
            state_->sender_alive = false;
        }
        state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
public:
    OneshotReceiver(OneshotReceiver&& other) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver other) noexcept {
        std::swap(state_, other.state_);
        return *this;
    }
    OneshotReceiver(const OneshotReceiver&) = delete;
    ~OneshotReceiver() { release(); }

    // Waits with no time limit; fails when the sender went away unanswered
    // (or the reply was already taken).
    std::expected<T, RecvError> recv() {
        if (!state_)
            return std::unexpected(RecvError{});
        std::unique_lock held(state_->mutex);
        state_->ready.wait(held, [&] { return state_->value.has_value() || !state_->sender_alive; });
        // Empty here means the sender is gone without a reply, or an earlier call took it; a
        // repeated recv() therefore fails at once instead of blocking.
        if (!state_->value)
            return std::unexpected(RecvError{});
        return take();
    }

    template <class Rep, class Period>
    std::expected<T, RecvTimeoutError> recv_for(std::chrono::duration<Rep, Period> timeout) {
        if (!state_)
            return std::unexpected(RecvTimeoutError{RecvTimeoutError::Kind::disconnected});
        std::unique_lock held(state_->mutex);
        state_->ready.wait_for(held, timeout, [&] { return state_->value.has_value() || !state_->sender_alive; });
        if (state_->value)
            return take();
        // Read under the lock still held since the wait, so the reason given matches the state
        // that was just checked.
        return std::unexpected(RecvTimeoutError{state_->sender_alive ? RecvTimeoutError::Kind::timeout
                                                                     : RecvTimeoutError::Kind::disconnected});
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, OneshotReceiver<U>> oneshot();
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}

    // Called with the mutex held.
    T take() {
        T value = std::move(*state_->value);
        // A moved-from optional still has a value; without the reset a second receive would return
        // the hollow leftover as a reply.
        state_->value.reset();
        return value;
    }

    void release() noexcept {
        if (!state_)
            return;
        // Declared outside the locked block so that an unread reply is destroyed after the mutex
        // is released; its destructor may run arbitrary code, including that of other channel
        // ends.
        std::optional<T> unread;
        {
            std::lock_guard held(state_->mutex);
            state_->receiver_alive = false;
            unread.swap(state_->value);
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

namespace detail {

// Inherits parse() from the string_view formatter, so width, fill and alignment work on errors
// too, as in {:>40}.
template <class Error>
struct ChannelErrorFormatter : std::formatter<std::string_view> {
    auto format(const Error& error, std::format_context& context) const {
        return std::formatter<std::string_view>::format(error.message(), context);
    }
};

}  // namespace detail
}  // namespace tovra

template <>
struct std::formatter<tovra::SendError> : tovra::detail::ChannelErrorFormatter<tovra::SendError> {};
template <>
struct std::formatter<tovra::RecvError> : tovra::detail::ChannelErrorFormatter<tovra::RecvError> {};
template <>
struct std::formatter<tovra::TryRecvError> : tovra::detail::ChannelErrorFormatter<tovra::TryRecvError> {};
template <>
struct std::formatter<tovra::RecvTimeoutError> : tovra::detail::ChannelErrorFormatter<tovra::RecvTimeoutError> {};
