#pragma once
// The dictation key watched system-wide: held alone for 120 ms it sends
// Start to the state machine, its release sends Stop, and any other key
// pressed while it is held makes the press a chord, which never starts a
// dictation and cancels one the hold already started. Only one running
// instance of the application installs the key tap; an exclusive lock on
// "tovra-event-tap.lock" decides which.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app_handle/app_handle.h"
#include "dictation/dictation_state_machine.h"
#include "platform/key_tap.h"
#include "support/json/record.h"

namespace tovra::dictation {

inline constexpr std::string_view event_tap_lock_file_name = "tovra-event-tap.lock";
inline constexpr std::string_view lock_held_elsewhere =
    "Another Tovra instance holds the dictation key; it stays off in this one";
inline constexpr std::chrono::milliseconds fn_hold_time{120};

struct FnKeyListenerReadiness {
    bool accessibilityTrusted = false;
    bool listenerInitializing = false;
    bool listenerRunning = false;
    bool listenerReady = false;
    bool initialized = false;
    std::optional<std::string> message;

    bool operator==(const FnKeyListenerReadiness&) const = default;
};

// Where a gesture's events go: the state machine's channel, or a test's
// recorder. Must not block.
using DictationEventSink = std::function<std::expected<void, std::string>(DictationEvent)>;

// The sink that finds the managed state machine on every send.
DictationEventSink state_machine_sink(app::AppHandle app);

// The hold delay's sleep, so that tests can run the gestures on a manual clock.
class HoldSleeper {
public:
    virtual ~HoldSleeper() = default;
    virtual void sleep_for(std::chrono::milliseconds time) = 0;
};

class ThreadHoldSleeper final : public HoldSleeper {
public:
    void sleep_for(std::chrono::milliseconds time) override { std::this_thread::sleep_for(time); }
};

// The gestures of the dictation key, fed with the tap's events. Each press
// starts a short-lived hold thread that confirms the hold after the hold
// time. The press state sits behind one mutex, so that the hold's check,
// its Start and the marking of the press as triggered happen as one step
// against a release: every Start it sends is followed by a Stop or Cancel.
class FnGesture {
public:
    FnGesture(DictationEventSink sink, std::shared_ptr<HoldSleeper> sleeper);
    // Waits for the hold threads still running.
    ~FnGesture();
    FnGesture(const FnGesture&) = delete;
    FnGesture& operator=(const FnGesture&) = delete;

    // The tap's callback.
    void on_event(const platform::KeyTapEvent& event);

    // Waits until at most this many hold threads are still running.
    void wait_for_holds(int at_most = 0);

private:
    void on_fn_key(bool down);
    void on_key_down(std::uint16_t key_code);
    void confirm_hold(std::uint64_t generation);
    void send_or_log(DictationEvent event, std::string_view failure_format);

    DictationEventSink sink_;
    std::shared_ptr<HoldSleeper> sleeper_;

    std::mutex press_mutex_;
    bool fn_held_ = false;
    bool chord_ = false;
    bool triggered_ = false;
    std::uint64_t press_generation_ = 0;

    std::mutex holds_mutex_;
    std::condition_variable holds_changed_;
    int holds_running_ = 0;
};

// The listener of one process: its two flags, the lock slot and the tap
// thread. The commands use the one process-wide instance; tests make their
// own.
class FnKeyListener {
public:
    struct Options {
        // Holds the lock file; empty: default_event_tap_lock_dir().
        std::filesystem::path lock_dir;
        // Null: real sleeps.
        std::shared_ptr<HoldSleeper> sleeper;
        std::chrono::milliseconds start_timeout{2000};
        // Empty: the managed state machine of the handle given to start().
        DictationEventSink sink;
    };

    explicit FnKeyListener(Options options);
    FnKeyListener();
    // Waits for the tap thread, whose tap must have ended; releases the lock.
    ~FnKeyListener();
    FnKeyListener(const FnKeyListener&) = delete;
    FnKeyListener& operator=(const FnKeyListener&) = delete;

    // Success also when the listener already runs. When another instance
    // holds the lock no tap is installed here, and the start fails with
    // lock_held_elsewhere so that the interface can say the key is off.
    std::expected<void, std::string> start(app::AppHandle app);
    // Checks the trust and, when trusted, starts the listener; never fails.
    FnKeyListenerReadiness readiness(app::AppHandle app);

    bool running() const { return running_.load(); }
    bool initializing() const { return initializing_.load(); }

    // The user's private runtime folder (app_runtime_dir): a lock in a
    // shared folder could be held, or linked elsewhere, by another user.
    static std::expected<std::filesystem::path, std::string> default_event_tap_lock_dir();

    // The instance the commands use; never destroyed.
    static FnKeyListener& process_instance();

private:
    enum class LockOutcome { locked, unavailable, held_elsewhere };
    std::expected<LockOutcome, std::string> take_lock();
    void tap_thread(app::AppHandle app, DictationEventSink sink,
                    std::shared_ptr<std::promise<std::expected<void, std::string>>> report);

    Options options_;
    // Why options_.lock_dir is empty: the runtime folder could not be had.
    std::string lock_dir_error_;
    std::atomic<bool> running_{false};
    std::atomic<bool> initializing_{false};
    std::mutex lock_slot_mutex_;
    int lock_fd_ = -1;
    std::thread tap_thread_;
};

// The process-wide listener's start and readiness, for the commands.
std::expected<void, std::string> start_fn_key_listener(app::AppHandle app);
FnKeyListenerReadiness get_fn_key_listener_readiness(app::AppHandle app);

}  // namespace tovra::dictation

template <>
struct tovra::json::RecordTraits<tovra::dictation::FnKeyListenerReadiness> {
    using T = tovra::dictation::FnKeyListenerReadiness;
    static constexpr std::string_view name = "FnKeyListenerReadiness";
    static constexpr auto fields = std::tuple{
        json::field("accessibilityTrusted", &T::accessibilityTrusted),
        json::field("listenerInitializing", &T::listenerInitializing),
        json::field("listenerRunning", &T::listenerRunning),
        json::field("listenerReady", &T::listenerReady),
        json::field("initialized", &T::initialized),
        json::field("message", &T::message),
    };
};
