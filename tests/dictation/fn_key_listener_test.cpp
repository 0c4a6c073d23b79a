// The dictation key: its gestures on a manual clock, the race between the
// hold and the release, and the listener's start with its readiness answer,
// its lock against a second running instance and its concurrent starts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <format>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app_handle/app_handle.h"
#include "dictation/fn_key_listener.h"
#include "platform/fake/fake_accessibility_trust.h"
#include "platform/fake/fake_key_tap.h"
#include "services/services_test_support.h"
#include "shell/fake_host.h"
#include "support/app_paths.h"
#include "support/json/writer.h"

namespace tovra::dictation {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;
using Event = DictationEvent;
using Tap = platform::FakeKeyTapFactory;
using std::chrono::milliseconds;

// Sleeps that end only when the test moves the time on.
class ManualSleeper final : public HoldSleeper {
public:
    // The deadline comes from the manual clock, so a 120 ms sleep begun when the clock reads 50
    // ends once it reads 170. Taking the deadline and raising started_ under one lock means that a
    // test back from wait_for_started can move the clock and be sure the sleep counts it.
    void sleep_for(milliseconds time) override {
        std::unique_lock lock(mutex_);
        const auto deadline = now_ + time;
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return now_ >= deadline; });
    }

    // Sleepers with different deadlines and callers of wait_for_started share one condition
    // variable, so all are woken and each checks its own condition.
    void advance(milliseconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        changed_.notify_all();
    }

    // Waits until this many sleeps have begun.
    void wait_for_started(int count) {
        // started_ only grows, so the count is the total since the sleeper was made, not the
        // number of sleeps still going on.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    milliseconds now_{0};
    int started_ = 0;
};

// The events a gesture sends, with a hook that runs on each send.
class EventRecorder {
public:
    // The returned function keeps a pointer to this recorder, so the recorder has to outlive every
    // gesture or listener that holds the sink. The event is stored before the hook runs, so a send
    // that the hook turns into an error still shows up in events().
    DictationEventSink sink() {
        return [this](Event event) -> std::expected<void, std::string> {
            std::function<std::expected<void, std::string>(Event)> hook;
            {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
                changed_.notify_all();
                // The hook is copied under the lock but called after the lock is released. A hook
                // may block while a second thread sends, as in the race test, and that second send
                // needs the same mutex. The tests set on_send before the first key event, since
                // the assignment itself takes no lock.
                hook = on_send;
            }
            if (hook) return hook(event);
            return {};
        };
    }

    // Returns a copy made under the lock, so that a matcher never reads the list while a hold
    // thread adds to it.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Returns as soon as the event is stored, which is before the hook runs and before the sender
    // gets its answer. The hold that sent it may therefore still be finishing its step.
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= count; });
    }

    std::function<std::expected<void, std::string>(Event)> on_send;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// --- gestures ---------------------------------------------------------------

struct Press {};       // the dictation key goes down (a hold thread starts)
struct Advance {       // the clock moves on; holds that are due finish
    int ms;
};
using Step = std::variant<Press, Advance, platform::KeyTapEvent>;

// One row of the table. The name becomes part of the test's name, so it must be unique and use
// only letters, digits and underscores. The list in sent is complete and in order; an empty list
// means that the gesture must send nothing.
struct GestureCase {
    std::string name;
    std::vector<Step> steps;
    std::vector<Event> sent;
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name instead
// of its raw bytes.
void PrintTo(const GestureCase& c, std::ostream* out) { *out << c.name; }

class Gestures : public ::testing::TestWithParam<GestureCase> {};

TEST_P(Gestures, SendTheEventsOfTheTable) {
    auto sleeper = std::make_shared<ManualSleeper>();
    EventRecorder recorder;
    {
        // The inner block ends the gesture before the events are compared, while the recorder and
        // the sleeper that it uses are declared outside and outlive it.
        FnGesture gesture(recorder.sink(), sleeper);
        std::vector<int> pressed_at;
        int elapsed = 0;
        for (const auto& step : GetParam().steps) {
            if (std::holds_alternative<Press>(step)) {
                gesture.on_event(Tap::fn_key(true));
                pressed_at.push_back(elapsed);
                // Without this wait the next Advance could move the clock before the hold thread
                // has taken its deadline, and the hold would then come due too late. The number of
                // presses so far equals the number of sleeps that must have begun.
                sleeper->wait_for_started(static_cast<int>(pressed_at.size()));
            } else if (const auto* advance = std::get_if<Advance>(&step)) {
                elapsed += advance->ms;
                sleeper->advance(milliseconds(advance->ms));
                // Each hold is due 120 ms after its press; wait for the due ones.
                const auto pending = std::ranges::count_if(pressed_at, [&](int at) { return at + 120 > elapsed; });
                gesture.wait_for_holds(static_cast<int>(pending));
            } else {
                gesture.on_event(std::get<platform::KeyTapEvent>(step));
            }
        }
        // This moves the clock far past every deadline, so that a hold no step has waited for also
        // finishes, and anything it sends is part of the comparison.
        sleeper->advance(std::chrono::hours(1));
        gesture.wait_for_holds();
    }
    EXPECT_THAT(recorder.events(), ElementsAreArray(GetParam().sent));
}

const platform::KeyTapEvent fn_up = Tap::fn_key(false);
// A repeated report that the key is down. It is sent as a plain event and not as Press, because no
// new hold is expected and waiting for another sleep to begin would never end.
const platform::KeyTapEvent fn_down_again = Tap::fn_key(true);
// An ordinary key pressed while the dictation key is held. The log test below expects its keycode,
// 9, in the message about the chord.
const platform::KeyTapEvent key_v = Tap::key_down(9, platform::fn_flag_mask);
constexpr std::uint16_t shift = 0x38;

// In the first case the key comes up at 100, so the hold that wakes at the next step finds its
// press over and sends nothing. In the chord before the trigger, the other key comes at 50, ahead
// of the hold's 120. After a trigger, the first chord key sends Cancel, and neither the second one
// nor the release adds anything. With two quick presses, the first hold comes due at 120 while the
// key is down again from the press at 80; it must not take that press for its own, so Start waits
// until 200.
INSTANTIATE_TEST_SUITE_P(
    Table, Gestures,
    ::testing::Values(
        GestureCase{"tap_shorter_than_hold", {Press{}, Advance{100}, fn_up, Advance{100}}, {}},
        GestureCase{"hold_exactly_the_hold_time", {Press{}, Advance{120}, fn_up}, {Event::Start, Event::Stop}},
        GestureCase{"long_hold", {Press{}, Advance{500}, fn_up}, {Event::Start, Event::Stop}},
        GestureCase{"chord_before_trigger", {Press{}, Advance{50}, key_v, Advance{100}, fn_up}, {}},
        GestureCase{"chord_after_trigger_cancels_once",
                    {Press{}, Advance{300}, key_v, key_v, fn_up},
                    {Event::Start, Event::Cancel}},
        GestureCase{"repeated_reports_change_nothing",
                    {Press{}, Advance{60}, fn_down_again, Advance{60}, fn_up, fn_up},
                    {Event::Start, Event::Stop}},
        GestureCase{"modifiers_are_no_chord",
                    {Press{}, Tap::modifier_key(shift, platform::fn_flag_mask | 0x20000), Advance{120},
                     Tap::modifier_key(shift, platform::fn_flag_mask), fn_up},
                    {Event::Start, Event::Stop}},
        GestureCase{"only_the_second_of_two_quick_presses_confirms",
                    {Press{}, Advance{50}, fn_up, Advance{30}, Press{}, Advance{70}, Advance{50}, fn_up},
                    {Event::Start, Event::Stop}},
        GestureCase{"keys_without_the_dictation_key_are_ignored",
                    {Tap::key_down(9), Press{}, Advance{120}, fn_up},
                    {Event::Start, Event::Stop}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST(GestureLog, ChordAndReleaseAreLogged) {
    services::testing::LogCapture log;
    auto sleeper = std::make_shared<ManualSleeper>();
    EventRecorder recorder;
    FnGesture gesture(recorder.sink(), sleeper);
    gesture.on_event(Tap::fn_key(true));
    sleeper->wait_for_started(1);
    gesture.on_event(key_v);
    gesture.on_event(fn_up);
    // The clock moves only after the chord and the release, so the hold wakes to a press that is
    // already over. The exact list of messages below also shows that this late hold logs nothing.
    sleeper->advance(milliseconds(120));
    gesture.wait_for_holds();

    EXPECT_THAT(recorder.events(), IsEmpty());
    EXPECT_THAT(log.messages(), ElementsAre("[FnKeyListener] Fn key pressed down, waiting for standalone hold",
                                            "[FnKeyListener] Ignoring Fn hold because it was combined with keycode 9",
                                            "[FnKeyListener] Standalone Fn key released",
                                            "[FnKeyListener] Fn chord released without dictation trigger"));
    // messages() leaves out the prefix with the target and the level, so that is checked on the
    // full text.
    EXPECT_THAT(log.text(), testing::HasSubstr("[tovra_lib::fn_key_listener][INFO]"));
}

// A Start that the sink refuses counts as not sent: the later release must not send Stop for a
// dictation that never began. The refused Start still appears in the events, because the recorder
// stores it before it runs the hook.
TEST(GestureLog, FailedStartLeavesThePressUntriggered) {
    services::testing::LogCapture log;
    auto sleeper = std::make_shared<ManualSleeper>();
    EventRecorder recorder;
    recorder.on_send = [](Event) -> std::expected<void, std::string> {
        return std::unexpected(std::string("channel closed"));
    };
    FnGesture gesture(recorder.sink(), sleeper);
    gesture.on_event(Tap::fn_key(true));
    sleeper->wait_for_started(1);
    sleeper->advance(milliseconds(120));
    gesture.wait_for_holds();
    gesture.on_event(fn_up);

    EXPECT_THAT(recorder.events(), ElementsAre(Event::Start));
    EXPECT_THAT(log.messages(), Contains("[FnKeyListener] failed to start dictation: channel closed"));
}

TEST(GestureRace, ReleaseDuringTheHoldsStartStillSendsStop) {
    auto sleeper = std::make_shared<ManualSleeper>();
    EventRecorder recorder;
    FnGesture gesture(recorder.sink(), sleeper);
    std::jthread release;
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // The key comes up while the hold is sending Start. The release must
    // wait for the hold to finish its step; the bounded wait only gives a
    // release that does not wait the chance to overtake it.
    recorder.on_send = [&](Event event) -> std::expected<void, std::string> {
        // The Stop sent by the release thread passes through this same hook. It has to return at
        // once, or it would replace the very thread that it runs on.
        if (event != Event::Start) return {};
        release = std::jthread([&] {
            gesture.on_event(fn_up);
            std::lock_guard lock(mutex);
            released = true;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        // When the release waits as it should, released stays false and this wait runs its full
        // 300 ms. Only then does the hold get its answer and let the release go on to send Stop.
        changed.wait_for(lock, milliseconds(300), [&] { return released; });
        return {};
    };

    gesture.on_event(Tap::fn_key(true));
    sleeper->wait_for_started(1);
    sleeper->advance(milliseconds(120));
    gesture.wait_for_holds();
    // The hold has ended by now, so release has been assigned and can be joined. The join comes
    // before the check because Stop is sent on that thread, and it must be explicit: release is
    // declared before mutex and changed, so its destructor would join only after both are gone.
    release.join();

    EXPECT_THAT(recorder.events(), ElementsAre(Event::Start, Event::Stop));
}

// --- the listener -----------------------------------------------------------

// Answers the first trust question only when the test lets it, so that a
// start stays in progress; every other question is answered "trusted".
class GatedTrust final : public platform::AccessibilityTrust {
public:
    // Only the caller that raises questions_ from 0 blocks; the count goes up under the lock, so
    // two callers can't both be first. open_ is never reset, so an early open() is not lost. A
    // prompt counts as a question too.
    bool is_trusted() override {
        std::unique_lock lock(mutex_);
        if (questions_++ > 0) return true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        return true;
    }
    bool prompt() override { return is_trusted(); }

    // When this returns, the start under test is inside its trust check and stays there until
    // open() is called.
    void wait_for_first_question() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return questions_ > 0; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int questions_ = 0;
    bool open_ = false;
};

// Each test registers its own trust answer and may change options before it first calls
// listener(), which is when the listener is built. The app handle refers to host, runtime and
// state, so it is declared after them. The tap factory is shared between the managed state and the
// test, which uses it to deliver keys and count creations.
class ListenerFixture : public ::testing::Test {
protected:
    ListenerFixture() {
        state.manage<platform::KeyTapFactory>(taps);
        options.lock_dir = folder.path();
        options.sleeper = sleeper;
        options.sink = recorder.sink();
    }

    void trust(bool trusted) {
        state.manage<platform::AccessibilityTrust>(
            std::make_shared<platform::FakeAccessibilityTrust>(std::deque<bool>{trusted}));
    }

    // Built on the first call, so lock_dir and start_timeout must be set before then. Later calls
    // return the same listener.
    FnKeyListener& listener() {
        if (!listener_) listener_.emplace(options);
        return *listener_;
    }

    // Asking for readiness is not a plain query: when the app is trusted and no tap runs, the
    // question itself starts the listener.
    std::string readiness_json() { return json::to_text(listener().readiness(app)); }

    // The taps are ended first and the listener is destroyed next, while the recorder, the sleeper
    // and the app state still exist.
    void TearDown() override {
        taps->end_taps();
        listener_.reset();
    }

    services::testing::TempDir folder;
    shell::FakeHost host;
    app::Runtime runtime{1, 1};
    app::ManagedState state;
    app::AppHandle app{host, runtime, state};
    std::shared_ptr<Tap> taps = std::make_shared<Tap>();
    std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
    EventRecorder recorder;
    FnKeyListener::Options options;
    std::optional<FnKeyListener> listener_;
};

// Builds the exact text, so the order of the keys is checked too. Doubled braces are how
// std::format writes a single one, and a null message becomes a bare null without quotes.
// listenerInitializing is fixed to false; the test of a start in progress checks the fields of the
// struct instead.
std::string readiness(bool trusted, bool running, bool ready, bool initialized, const char* message) {
    return std::format(
        R"({{"accessibilityTrusted":{},"listenerInitializing":false,"listenerRunning":{},"listenerReady":{},"initialized":{},"message":{}}})",
        trusted, running, ready, initialized, message ? json::to_text(std::string(message)) : "null");
}

TEST_F(ListenerFixture, UntrustedStartsNothing) {
    trust(false);
    EXPECT_EQ(readiness_json(), readiness(false, false, false, false, "Accessibility is not trusted by macOS yet"));
    EXPECT_EQ(listener().start(app), std::unexpected(std::string("Missing Accessibility permissions")));
    EXPECT_EQ(taps->creations(), 0);
    EXPECT_FALSE(std::filesystem::exists(folder / "tovra-event-tap.lock"));
    // A refused start must clear its in-progress mark, or every later start would be turned away
    // as still initializing.
    EXPECT_FALSE(listener().initializing());
}

TEST_F(ListenerFixture, FirstCallInstallsTheTapAndItsEventsReachTheSink) {
    services::testing::LogCapture log;
    trust(true);
    // initialized is true only in the answer of the call that brought the listener up. The same
    // question right after reports a running listener with initialized false, and a further start
    // succeeds without creating a second tap.
    EXPECT_EQ(readiness_json(), readiness(true, true, true, true, nullptr));
    EXPECT_EQ(readiness_json(), readiness(true, true, true, false, nullptr));
    EXPECT_TRUE(listener().start(app));
    EXPECT_EQ(taps->creations(), 1);
    EXPECT_THAT(log.messages(), Contains("[FnKeyListener] Listener is already running."));
    EXPECT_TRUE(std::filesystem::exists(folder / "tovra-event-tap.lock"));

    ASSERT_TRUE(taps->deliver(Tap::fn_key(true)));
    sleeper->wait_for_started(1);
    sleeper->advance(milliseconds(120));
    // The hold thread belongs to the listener, so the test can't wait for it directly and waits
    // for its Start instead. The events are read straight after the second deliver, which relies
    // on Stop being sent before that call returns.
    recorder.wait_for(1);
    ASSERT_TRUE(taps->deliver(Tap::fn_key(false)));
    EXPECT_THAT(recorder.events(), ElementsAre(Event::Start, Event::Stop));
}

TEST_F(ListenerFixture, AnotherProcessHoldingTheLockMeansNoTapHereAndSaysSo) {
    services::testing::LogCapture log;
    trust(true);
    // One pipe tells the parent that the child has the lock, the other keeps the child alive until
    // the parent closes its end. Each side closes the ends it does not use.
    int ready_pipe[2];
    int release_pipe[2];
    ASSERT_EQ(::pipe(ready_pipe), 0);
    ASSERT_EQ(::pipe(release_pipe), 0);
    // The path is built before the fork, so the child makes only plain system calls and needs no
    // lock that another thread may have held at that moment.
    const auto lock_path = (folder / "tovra-event-tap.lock").string();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready_pipe[0]);
        ::close(release_pipe[1]);
        const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
        // The child reports a failure as well, so the parent's assertion fails instead of waiting
        // for an answer that never comes.
        const char held = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
        (void)!::write(ready_pipe[1], &held, 1);
        // Nothing is ever written to this pipe. The read returns at end of file, which needs every
        // write end closed, including the child's own copy closed above.
        char ignored;
        (void)!::read(release_pipe[0], &ignored, 1);
        ::_exit(0);
    }
    ::close(ready_pipe[1]);
    ::close(release_pipe[0]);
    char held = 0;
    // The listener may be asked only after the child holds the lock; otherwise this process could
    // win it and the test would depend on timing.
    ASSERT_EQ(::read(ready_pipe[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');

    // The key is off in this process, and the interface is told so.
    const std::string held_elsewhere(lock_held_elsewhere);
    EXPECT_EQ(readiness_json(), readiness(true, false, false, false, held_elsewhere.c_str()));
    EXPECT_EQ(listener().start(app), std::unexpected(held_elsewhere));
    EXPECT_EQ(taps->creations(), 0);
    const auto secondary = std::ranges::count_if(log.messages(), [](const std::string& line) {
        return line.starts_with("[FnKeyListener] secondary_instance pid=");
    });
    // One line comes from the readiness question and one from the start: each attempt tries the
    // lock again and logs its own refusal.
    EXPECT_EQ(secondary, 2);

    // Once the other process is gone, this one becomes the primary.
    ::close(release_pipe[1]);
    int status = 0;
    // The kernel drops the child's lock when its exit closes the descriptor, so waiting for the
    // exit guarantees that the next attempt finds the lock free.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(ready_pipe[0]);
    EXPECT_EQ(readiness_json(), readiness(true, true, true, true, nullptr));
}

// The first attempt takes the lock and then fails to create the tap. An flock belongs to one
// opening of the file, so a second opening in the same process would conflict with the first, and
// the retry would report the lock as held elsewhere. The count of two includes the failed
// creation.
TEST_F(ListenerFixture, RetryAfterAFailedTapReusesTheLockItHolds) {
    trust(true);
    taps->fail_creation("no XInput2 on this display");
    EXPECT_EQ(readiness_json(),
              readiness(true, false, false, false, "Failed to create CGEventTap after Accessibility trust"));
    taps->fail_creation(std::nullopt);
    EXPECT_EQ(readiness_json(), readiness(true, true, true, true, nullptr));
    EXPECT_EQ(taps->creations(), 2);
}

TEST_F(ListenerFixture, UnopenableLockFileStillInstallsTheTap) {
    services::testing::LogCapture log;
    trust(true);
    // A folder that does not exist makes the open fail. That differs from a lock held by another
    // process: here the listener logs the error and goes on.
    options.lock_dir = folder / "missing";
    EXPECT_EQ(readiness_json(), readiness(true, true, true, true, nullptr));
    EXPECT_THAT(log.messages(), Contains("[FnKeyListener] could not open event-tap lock file: No such file or "
                                         "directory (os error 2) — assuming primary instance"));
}

TEST_F(ListenerFixture, ASecondStartWhileOneIsInProgressIsRefused) {
    auto gate = std::make_shared<GatedTrust>();
    state.manage<platform::AccessibilityTrust>(gate);
    // The listener is built here, on the test's own thread, so that the starter and the calls
    // below don't race to create it.
    FnKeyListener& shared = listener();
    std::expected<void, std::string> first;
    std::jthread starter([&] { first = shared.start(app); });
    gate->wait_for_first_question();

    // These checks use EXPECT because leaving the test early would join the starter while the gate
    // is still closed, and that join would never end.
    EXPECT_EQ(listener().start(app), std::unexpected(std::string("Fn key listener is still initializing")));
    const auto during = listener().readiness(app);
    EXPECT_TRUE(during.listenerInitializing);
    EXPECT_FALSE(during.listenerReady);
    EXPECT_EQ(during.message, "Fn key listener is still initializing");

    gate->open();
    starter.join();
    // first is written on the starter's thread, so it is read only after the join.
    EXPECT_TRUE(first);
    EXPECT_TRUE(listener().running());
    EXPECT_EQ(taps->creations(), 1);
}

// Holds every tap creation until the test lets it go on.
class GatedTapFactory final : public platform::KeyTapFactory {
public:
    explicit GatedTapFactory(std::shared_ptr<Tap> taps) : taps_(std::move(taps)) {}
    // Blocks the thread that creates the tap for as long as open() has not been called. It then
    // passes the callback to the shared fake factory, so that creations(), end_taps() and
    // wait_until_running() of the fixture also cover the late tap.
    std::expected<std::unique_ptr<platform::KeyTap>, std::string> create(platform::KeyTapCallback callback) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return open_; });
        return taps_->create(std::move(callback));
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::shared_ptr<Tap> taps_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

TEST_F(ListenerFixture, ATapThatIsLateTimesTheStartOutButRunsLater) {
    // A handle of its own, whose tap factory answers only when opened.
    app::ManagedState late_state;
    app::AppHandle late_app{host, runtime, late_state};
    auto gated = std::make_shared<GatedTapFactory>(taps);
    late_state.manage<platform::KeyTapFactory>(gated);
    late_state.manage<platform::AccessibilityTrust>(
        std::make_shared<platform::FakeAccessibilityTrust>(std::deque<bool>{true}));
    // This timeout runs in real time, not on the manual clock. The factory can't answer before
    // open(), so the start is sure to time out.
    options.start_timeout = milliseconds(10);

    EXPECT_EQ(listener().start(late_app), std::unexpected(std::string("Timed out while initializing Fn key listener")));
    // The timeout ends only the caller's wait. The attempt is still pending, so a second start is
    // refused and does not begin another one beside it.
    EXPECT_TRUE(listener().initializing());
    EXPECT_EQ(listener().start(late_app), std::unexpected(std::string("Fn key listener is still initializing")));

    gated->open();
    taps->wait_until_running();
    EXPECT_TRUE(listener().running());
    EXPECT_FALSE(listener().initializing());
}

// A link planted at the lock's name is not followed: nothing is created
// where it points, and the tap still comes up (as without a lock file).
TEST_F(ListenerFixture, ALinkAtTheLockNameIsNotFollowed) {
    trust(true);
    const auto target = folder / "chosen-by-someone-else";
    // The link's target does not exist. An open that followed the link while creating the lock
    // file would create it, so its absence at the end is the evidence.
    std::filesystem::create_symlink(target, folder / "tovra-event-tap.lock");
    EXPECT_EQ(readiness_json(), readiness(true, true, true, true, nullptr));
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(EventTapLockDir, IsTheUsersPrivateRuntimeFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(FnKeyListener::default_event_tap_lock_dir(), std::filesystem::path("/run/user/4242"));
    ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(FnKeyListener::default_event_tap_lock_dir(), app_runtime_dir());
    EXPECT_NE(FnKeyListener::default_event_tap_lock_dir().value(), temp_dir());
    // If the variable was not set before, the unsetenv above has already restored that state.
    if (previous) ::setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
}

}  // namespace
}  // namespace tovra::dictation
