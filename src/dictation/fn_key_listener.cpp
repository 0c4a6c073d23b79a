/*
 * Turns a system-wide key tap into Start, Stop and Cancel events. Starting the listener checks the
 * Accessibility trust, takes the lock shared between processes, launches the tap thread and waits
 * for its first report. That thread owns the gesture object, feeds it from the tap's callback and
 * then stays in the tap's run loop. Each press spawns a hold thread that sleeps and then confirms
 * the hold unless the press has changed meanwhile, so both threads meet at the gesture's press
 * mutex. Two atomic flags carry the tap thread's progress back to the callers.
 */
#include "dictation/fn_key_listener.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <format>
#include <system_error>
#include <utility>

#include "platform/accessibility_trust.h"
#include "support/app_paths.h"
#include "support/logging/logging.h"
#include "support/os_error.h"

namespace tovra::dictation {
namespace {

constexpr std::string_view log_target = "tovra_lib::fn_key_listener";
constexpr std::string_view timed_out = "Timed out while initializing Fn key listener";

}  // namespace

DictationEventSink state_machine_sink(app::AppHandle app) {
    return [app](DictationEvent event) -> std::expected<void, std::string> {
        // Without a machine there is no channel to send on.
        const auto machine = app.try_state<DictationStateMachine>();
        if (!machine) return std::unexpected(std::string("channel closed"));
        return machine->send(event);
    };
}

// --- gestures ---------------------------------------------------------------

FnGesture::FnGesture(DictationEventSink sink, std::shared_ptr<HoldSleeper> sleeper)
    : sink_(std::move(sink)), sleeper_(sleeper ? std::move(sleeper) : std::make_shared<ThreadHoldSleeper>()) {}

// Hold threads are detached but use this object's members, so destruction must block until the
// last one has counted itself out.
FnGesture::~FnGesture() { wait_for_holds(); }

void FnGesture::wait_for_holds(int at_most) {
    std::unique_lock lock(holds_mutex_);
    holds_changed_.wait(lock, [&] { return holds_running_ <= at_most; });
}

void FnGesture::on_event(const platform::KeyTapEvent& event) {
    switch (event.kind) {
        // One event kind reports both press and release, so the direction is read from the flag
        // mask. Changes of other modifier keys are dropped by their key code.
        case platform::KeyTapEvent::Kind::flags_changed:
            if (event.key_code == platform::fn_key_code) on_fn_key((event.flags & platform::fn_flag_mask) != 0);
            break;
        case platform::KeyTapEvent::Kind::key_down:
            on_key_down(event.key_code);
            break;
        case platform::KeyTapEvent::Kind::other:
            break;
    }
}

void FnGesture::send_or_log(DictationEvent event, std::string_view failure_format) {
    // The format text arrives at run time, which std::format does not accept, hence std::vformat.
    // A failed send is logged and goes no further.
    if (auto sent = sink_(event); !sent)
        logging::log_error(log_target, "{}", std::vformat(failure_format, std::make_format_args(sent.error())));
}

void FnGesture::on_fn_key(bool down) {
    std::unique_lock lock(press_mutex_);
    if (down == fn_held_) return;  // a repeated report
    fn_held_ = down;

    if (down) {
        logging::log_info(log_target, "[FnKeyListener] Fn key pressed down, waiting for standalone hold");
        chord_ = false;
        triggered_ = false;
        // The hold thread carries this number and confirms only if it is still current. Example:
        // press one gets 1, its release at 80 ms makes it 2, and a second press at 100 ms makes it
        // 3. The first thread wakes at 120 ms with 1 and gives up; without the number it would
        // start a dictation 20 ms into the second press.
        const auto generation = ++press_generation_;
        lock.unlock();
        {
            // Counted before the thread exists, so that wait_for_holds cannot see zero while a
            // hold thread is about to start.
            std::lock_guard holds(holds_mutex_);
            ++holds_running_;
        }
        try {
            std::thread([this, generation] {
                sleeper_->sleep_for(fn_hold_time);
                confirm_hold(generation);
                // The count drops and the notification goes out under the mutex. A waiting
                // destructor can go on only once this lock is released, so the thread does not
                // touch a member that is already gone.
                std::lock_guard holds(holds_mutex_);
                --holds_running_;
                holds_changed_.notify_all();
            }).detach();
        } catch (const std::system_error& error) {
            // Without its hold thread this press cannot start a dictation.
            logging::log_error(log_target, "[FnKeyListener] could not start the hold thread: {}", error.what());
            std::lock_guard holds(holds_mutex_);
            --holds_running_;
            holds_changed_.notify_all();
        }
        return;
    }

    logging::log_info(log_target, "[FnKeyListener] Standalone Fn key released");
    // Outdates a hold thread still asleep. A tap shorter than the hold time therefore ends with
    // triggered_ false and sends nothing.
    ++press_generation_;
    const bool chord = std::exchange(chord_, false);
    const bool triggered = std::exchange(triggered_, false);
    // The press lock is still held while sending, so this Stop cannot overtake the Start that
    // confirm_hold sends under the same lock.
    if (triggered && !chord) {
        send_or_log(DictationEvent::Stop, "[FnKeyListener] failed to stop dictation: {}");
    } else if (triggered) {
        send_or_log(DictationEvent::Cancel, "[FnKeyListener] failed to cancel chorded dictation: {}");
        logging::log_info(log_target, "[FnKeyListener] Fn chord released without dictation trigger");
    } else if (chord) {
        logging::log_info(log_target, "[FnKeyListener] Fn chord released without dictation trigger");
    }
}

void FnGesture::on_key_down(std::uint16_t key_code) {
    std::lock_guard lock(press_mutex_);
    // Keys typed while the dictation key is up are ordinary typing and leave the press state
    // alone.
    if (!fn_held_ || key_code == platform::fn_key_code) return;
    chord_ = true;
    ++press_generation_;
    logging::log_info(log_target, "[FnKeyListener] Ignoring Fn hold because it was combined with keycode {}", key_code);
    // Clearing the mark hands the end of the dictation to this Cancel. If another key comes 200 ms
    // into a hold, Cancel goes out here and the later release sends no Stop; further keys in the
    // same press send no second Cancel.
    if (std::exchange(triggered_, false))
        send_or_log(DictationEvent::Cancel, "[FnKeyListener] failed to cancel chorded native dictation: {}");
}

void FnGesture::confirm_hold(std::uint64_t generation) {
    // Check, send and mark under the press lock: a release waits for this
    // step and then sees the press as triggered.
    std::lock_guard lock(press_mutex_);
    // Three things can void the hold during the sleep: a newer press or a release, the key being
    // up, or a chord.
    if (press_generation_ != generation || !fn_held_ || chord_) return;
    logging::log_info(log_target, "[FnKeyListener] Standalone Fn hold confirmed");
    // The press counts as triggered only when Start was accepted. After a failed send the release
    // stays silent, as there is no dictation to stop.
    if (auto sent = sink_(DictationEvent::Start); sent)
        triggered_ = true;
    else
        logging::log_error(log_target, "[FnKeyListener] failed to start dictation: {}", sent.error());
}

// --- listener ---------------------------------------------------------------

FnKeyListener::FnKeyListener(Options options) : options_(std::move(options)) {
    // A failure to find the runtime folder does not fail construction. The reason is kept for
    // take_lock, which logs it and goes on without a lock.
    if (options_.lock_dir.empty()) {
        auto folder = default_event_tap_lock_dir();
        if (folder)
            options_.lock_dir = std::move(*folder);
        else
            lock_dir_error_ = std::move(folder.error());
    }
    if (!options_.sleeper) options_.sleeper = std::make_shared<ThreadHoldSleeper>();
}

FnKeyListener::FnKeyListener() : FnKeyListener(Options{}) {}

FnKeyListener::~FnKeyListener() {
    // The tap thread is joined before the descriptor is closed. Closing first would free the lock
    // while this process could still have a live tap, and another instance could then install its
    // own.
    if (tap_thread_.joinable()) tap_thread_.join();
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

std::expected<std::filesystem::path, std::string> FnKeyListener::default_event_tap_lock_dir() {
    return app_runtime_dir();
}

// Allocated and not deleted, because the destructor would join the tap thread and so block the
// exit for as long as the tap runs.
FnKeyListener& FnKeyListener::process_instance() {
    // Its tap thread runs until the process ends.
    static auto* const instance = new FnKeyListener();
    return *instance;
}

std::expected<FnKeyListener::LockOutcome, std::string> FnKeyListener::take_lock() {
    std::lock_guard slot(lock_slot_mutex_);
    // An earlier start of this process took the lock but got no tap.
    if (lock_fd_ >= 0) return LockOutcome::locked;

    const auto path = options_.lock_dir / event_tap_lock_file_name;
    // O_NOFOLLOW: a link at the lock's name is never followed to create a
    // file elsewhere.
    const int fd = options_.lock_dir.empty()
                       ? -1
                       : ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Without a lock file the outcome is "unavailable", which start accepts, so the key still
    // works but nothing keeps a second instance from installing a tap too.
    if (fd < 0) {
        logging::log_warn(log_target,
                          "[FnKeyListener] could not open event-tap lock file: {} — assuming primary instance",
                          options_.lock_dir.empty() ? lock_dir_error_ : os_error_text(errno));
        logging::log_info(log_target,
                          "[FnKeyListener] event-tap lock file unavailable — assuming primary instance pid={}",
                          ::getpid());
        return LockOutcome::unavailable;
    }
    int result = 0;
    do {
        // LOCK_NB makes a lock held elsewhere an immediate EWOULDBLOCK instead of a wait. A signal
        // can interrupt the call, so EINTR tries again.
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) {
            logging::log_warn(log_target,
                              "[FnKeyListener] secondary_instance pid={} — event-tap lock held by another Tovra "
                              "process. Skipping CGEventTap registration to prevent double-paste.",
                              ::getpid());
            return LockOutcome::held_elsewhere;
        }
        // Not another instance: the lock could not be taken at all.
        const auto text = std::format("Failed to lock event-tap lock file: {}", os_error_text(error));
        logging::log_error(log_target, "[FnKeyListener] {}", text);
        return std::unexpected(text);
    }
    // The lock lasts as long as this descriptor stays open, so it is kept in the object rather
    // than closed here. The kernel also drops it when the process dies, so a leftover file does
    // not block the next run.
    lock_fd_ = fd;
    logging::log_info(log_target,
                      "[FnKeyListener] primary_instance pid={} acquired event-tap lock — CGEventTap will be registered.",
                      ::getpid());
    return LockOutcome::locked;
}

std::expected<void, std::string> FnKeyListener::start(app::AppHandle app) {
    if (running_.load()) {
        logging::log_info(log_target, "[FnKeyListener] Listener is already running.");
        return {};
    }
    bool idle = false;
    // Only one caller at a time gets past this point, which keeps two starts from both assigning
    // tap_thread_. Each failure below, up to the thread's launch, must clear the flag again; after
    // that the tap thread clears it.
    if (!initializing_.compare_exchange_strong(idle, true))
        return std::unexpected(std::string("Fn key listener is still initializing"));

    const auto trust = app.try_state<platform::AccessibilityTrust>();
    if (!trust || !trust->is_trusted()) {
        logging::log_warn(log_target,
                          "[FnKeyListener] Accessibility permissions not granted. CGEventTapCreate will return NULL.");
        initializing_.store(false);
        return std::unexpected(std::string("Missing Accessibility permissions"));
    }

    const auto lock = take_lock();
    if (!lock || *lock == LockOutcome::held_elsewhere) {
        initializing_.store(false);
        if (!lock) return std::unexpected(lock.error());
        return std::unexpected(std::string(lock_held_elsewhere));
    }

    // A tap thread from an earlier start has reported and is ending.
    if (tap_thread_.joinable()) tap_thread_.join();

    // Shared with the tap thread, so the promise stays valid for a late report even when this
    // function has already timed out and returned.
    auto report = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto outcome = report->get_future();
    DictationEventSink sink = options_.sink ? options_.sink : state_machine_sink(app);
    try {
        tap_thread_ = std::thread(&FnKeyListener::tap_thread, this, app, std::move(sink), std::move(report));
    } catch (const std::system_error& error) {
        initializing_.store(false);
        logging::log_error(log_target, "[FnKeyListener] could not start the tap thread: {}", error.what());
        return std::unexpected(std::format("Failed to start Fn key listener thread: {}", error.what()));
    }

    // A timeout does not stop the tap thread. initializing_ stays set until that thread reports,
    // so another start meanwhile answers "still initializing", and the tap may yet come up.
    if (outcome.wait_for(options_.start_timeout) != std::future_status::ready)
        return std::unexpected(std::string(timed_out));
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        // The thread ended without reporting.
        return std::unexpected(std::string(timed_out));
    }
}

void FnKeyListener::tap_thread(app::AppHandle app, DictationEventSink sink,
                               std::shared_ptr<std::promise<std::expected<void, std::string>>> report) {
    // Declared before the tap, whose callback refers to it, so the gesture is destroyed last. Its
    // destructor then waits for the hold threads before this thread ends.
    FnGesture gesture(std::move(sink), options_.sleeper);
    const auto factory = app.try_state<platform::KeyTapFactory>();
    std::expected<std::unique_ptr<platform::KeyTap>, std::string> tap =
        std::unexpected(std::string("no key tap is available"));
    if (factory) tap = factory->create([&gesture](const platform::KeyTapEvent& event) { gesture.on_event(event); });
    if (!tap) {
        logging::log_error(log_target,
                           "[FnKeyListener] Failed to create CGEventTap. Ensure Accessibility permissions are active.");
        logging::log_error(log_target, "[FnKeyListener] key tap: {}", tap.error());
        running_.store(false);
        initializing_.store(false);
        report->set_value(std::unexpected(std::string("Failed to create CGEventTap after Accessibility trust")));
        return;
    }

    // Running first, initializing next, the report last: whoever reads the
    // report sees both flags final.
    running_.store(true);
    logging::log_info(log_target, "[FnKeyListener] Background global Fn key event tap initialized successfully.");
    initializing_.store(false);
    report->set_value({});
    report.reset();

    (*tap)->run();
    // Cleared once the run loop returns, so that a later start does not take the listener for
    // running and can install a new tap.
    running_.store(false);
    tap->reset();
}

FnKeyListenerReadiness FnKeyListener::readiness(app::AppHandle app) {
    const auto trust = app.try_state<platform::AccessibilityTrust>();
    FnKeyListenerReadiness answer;
    answer.accessibilityTrusted = trust && trust->is_trusted();
    // Without trust no start is attempted; the answer carries just the current flags and the
    // message.
    if (!answer.accessibilityTrusted) {
        answer.listenerInitializing = initializing_.load();
        answer.listenerRunning = running_.load();
        answer.message = "Accessibility is not trusted by macOS yet";
        return answer;
    }
    // Read before the start, to tell a fresh start from a listener already up. The first
    // successful call gives listenerReady and initialized both true; the next gives listenerReady
    // true and initialized false.
    const bool was_running = running_.load();
    const auto started = start(app);
    answer.listenerInitializing = initializing_.load();
    answer.listenerRunning = running_.load();
    answer.listenerReady = started && answer.listenerRunning;
    answer.initialized = started && !was_running;
    if (!started) answer.message = started.error();
    return answer;
}

std::expected<void, std::string> start_fn_key_listener(app::AppHandle app) {
    return FnKeyListener::process_instance().start(app);
}

FnKeyListenerReadiness get_fn_key_listener_readiness(app::AppHandle app) {
    return FnKeyListener::process_instance().readiness(app);
}

}  // namespace tovra::dictation
