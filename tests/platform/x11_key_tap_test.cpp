/*
 * Checks the key tap at two levels: the translator is fed presses and releases directly, without
 * an X server, while the tap runs against a private Xvfb on which a second connection types
 * through XTest. In the fixture, the tap's callback appends events to a vector under a mutex and
 * signals a condition variable, and the test thread waits with a deadline for the number it
 * expects. The tap runs on a thread of its own, so teardown must stop it and join that thread
 * before destroying it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/x11_key_tap.h"

// Last: Xlib's macros would clash with the headers above.
#include "fixtures/xvfb_server.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tovra::platform {

// Internal to this file, found by argument lookup.
static void PrintTo(const KeyTapEvent& event, std::ostream* out) {
    *out << "{kind " << static_cast<int>(event.kind) << ", code " << event.key_code << ", flags " << std::hex
         << event.flags << std::dec << "}";
}

// Sits outside the unnamed namespace because argument lookup would not find it there, and the
// comparison of whole vectors of events inside the standard library depends on that lookup.
static bool operator==(const KeyTapEvent& a, const KeyTapEvent& b) {
    return a.kind == b.kind && a.key_code == b.key_code && a.flags == b.flags;
}

namespace {

using test::XvfbServer;
using Kind = KeyTapEvent::Kind;

// The code expected for a key other than the dictation key. The sum is at least as wide as
// unsigned, so the cast narrows it to the event's 16 bits.
constexpr std::uint16_t tapped(unsigned x_key_code) {
    return static_cast<std::uint16_t>(x_key_code + x11_key_code_offset);
}

TEST(X11KeyTranslator, DictationKeyStateTravelsInEveryEvent) {
    struct Step {
        bool press;
        unsigned code;
        unsigned long keysym;
        KeyTapEvent expected;
    };
    // Row order matters, since one translator sees them all and the flags depend on earlier rows.
    // Pressing 105 sets fn_flag_mask, so the later press of 38 carries it; after 105 is released,
    // the press of 63 carries 0. Modifiers give flags_changed both ways, an ordinary key key_down
    // and then other. The left Control key in the last row must not count as the dictation key.
    const Step steps[] = {
        {true, 105, XK_Control_R, {Kind::flags_changed, fn_key_code, fn_flag_mask}},
        // Auto-repeat: the same state again.
        {true, 105, XK_Control_R, {Kind::flags_changed, fn_key_code, fn_flag_mask}},
        {true, 38, XK_a, {Kind::key_down, tapped(38), fn_flag_mask}},
        {true, 50, XK_Shift_L, {Kind::flags_changed, tapped(50), fn_flag_mask}},
        {false, 50, XK_Shift_L, {Kind::flags_changed, tapped(50), fn_flag_mask}},
        {false, 38, XK_a, {Kind::other, tapped(38), fn_flag_mask}},
        {false, 105, XK_Control_R, {Kind::flags_changed, fn_key_code, 0}},
        {false, 105, XK_Control_R, {Kind::flags_changed, fn_key_code, 0}},
        {true, 63, XK_KP_Multiply, {Kind::key_down, tapped(63), 0}},
        {true, 66, XK_Caps_Lock, {Kind::flags_changed, tapped(66), 0}},
        {true, 92, XK_ISO_Level3_Shift, {Kind::flags_changed, tapped(92), 0}},
        {true, 133, XK_Super_L, {Kind::flags_changed, tapped(133), 0}},
        {true, 37, XK_Control_L, {Kind::flags_changed, tapped(37), 0}},
    };
    X11KeyTranslator translator;
    for (const Step& step : steps)
        EXPECT_EQ(translator.translate(step.press, step.code, step.keysym), step.expected)
            << (step.press ? "press " : "release ") << step.code;
}

// Nothing is expected to listen on display 4095, and the error has to name the display that was
// tried.
TEST(X11KeyTap, CreationFailsWithoutDisplay) {
    auto tap = X11KeyTapFactory(":4095").create([](const KeyTapEvent&) {});
    ASSERT_FALSE(tap.has_value());
    EXPECT_NE(tap.error().find(":4095"), std::string::npos) << tap.error();
}

// A private server, a running tap and a second client that types with XTest.
class X11KeyTapOnServer : public ::testing::Test {
protected:
    // A skip or failed assertion returns from here early, and gtest still calls TearDown, which
    // therefore has to cope with members that were never set.
    void SetUp() override {
        if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        server_.emplace();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        if (!server_->answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server_->display();
        typist_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(typist_, nullptr);
        // The callback and the test thread share events_, so both take mutex_ before touching it.
        auto tap = X11KeyTap::open(server_->display(), [this](const KeyTapEvent& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            arrived_.notify_all();
        });
        ASSERT_TRUE(tap.has_value()) << tap.error();
        tap_ = std::move(*tap);
        runner_ = std::thread([this] { tap_->run(); });
    }
    void TearDown() override {
        if (tap_) {
            // run() blocks until the tap is stopped, so joining first would hang. The tap goes
            // last because the thread is using it until the join returns.
            tap_->stop();
            runner_.join();
            tap_.reset();
        }
        if (typist_ != nullptr) XCloseDisplay(typist_);
    }

    // Asks the server's own keymap, so the test does not depend on fixed key codes for these keys.
    unsigned code_of(KeySym keysym) { return XKeysymToKeycode(typist_, keysym); }

    void type(unsigned code, bool down) {
        XTestFakeKeyEvent(typist_, code, down ? True : False, CurrentTime);
        // Waits until the server has handled the fake key, so successive calls take effect in the
        // order they were made.
        XSync(typist_, False);
    }

    // The events so far, once there are at least `count` or the deadline
    // has passed.
    std::vector<KeyTapEvent> events(std::size_t count) {
        // The wait gives up the lock while it sleeps, letting the callback add events. The
        // predicate also covers events that arrived before the wait began. After a timeout the
        // shorter list is returned, so the caller's comparison fails and shows what did arrive.
        std::unique_lock lock(mutex_);
        arrived_.wait_until(lock, std::chrono::steady_clock::now() + test::x_deadline,
                            [&] { return events_.size() >= count; });
        return events_;
    }

    // Optional, so that Xvfb is started only once SetUp has found it installed.
    std::optional<XvfbServer> server_;
    Display* typist_ = nullptr;
    std::unique_ptr<X11KeyTap> tap_;
    std::thread runner_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<KeyTapEvent> events_;
};

TEST_F(X11KeyTapOnServer, ReportsKeysTheWayTheListenerReadsThem) {
    const unsigned right_control = code_of(XK_Control_R);
    const unsigned shift = code_of(XK_Shift_L);
    const unsigned a = code_of(XK_a);
    // X key code 63 is an ordinary key here; it must not pass for the
    // dictation key.
    const unsigned x63 = 63;
    ASSERT_NE(XkbKeycodeToKeysym(typist_, x63, 0, 0), XK_Control_R);
    struct Step {
        unsigned code;
        bool down;
        KeyTapEvent expected;
    };
    const std::vector<Step> steps{
        {right_control, true, {Kind::flags_changed, fn_key_code, fn_flag_mask}},
        {shift, true, {Kind::flags_changed, tapped(shift), fn_flag_mask}},
        {a, true, {Kind::key_down, tapped(a), fn_flag_mask}},
        {a, false, {Kind::other, tapped(a), fn_flag_mask}},
        {shift, false, {Kind::flags_changed, tapped(shift), fn_flag_mask}},
        {right_control, false, {Kind::flags_changed, fn_key_code, 0}},
        {x63, true, {Kind::key_down, tapped(x63), 0}},
        {x63, false, {Kind::other, tapped(x63), 0}},
    };
    std::vector<KeyTapEvent> expected;
    for (const Step& step : steps) {
        type(step.code, step.down);
        expected.push_back(step.expected);
    }
    // Compares the whole list, so a missing, reordered or repeated event fails as well as a wrong
    // one.
    EXPECT_EQ(events(expected.size()), expected);
}

// Both calls happen on the test's own thread, so nothing could end run() later: the tap has to
// remember a stop that came before it.
TEST(X11KeyTapStop, StopBeforeRunEndsRunAtOnce) {
    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    if (!server.answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server.display();
    auto tap = X11KeyTap::open(server.display(), [](const KeyTapEvent&) {});
    ASSERT_TRUE(tap.has_value()) << tap.error();
    (*tap)->stop();
    (*tap)->run();  // would hang if the stop were lost
}

}  // namespace
}  // namespace tovra::platform
