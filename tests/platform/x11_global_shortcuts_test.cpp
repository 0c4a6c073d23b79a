/*
 * Drives X11GlobalShortcuts on an Xvfb server of its own, while a second X client fakes the key
 * strokes and tries rival grabs. Deliveries are posted to a main loop and recorded only when the
 * test runs that loop. Most tests end their keys with settle, which taps a sentinel key and waits
 * for its release: what was recorded before it is what the earlier keys caused, so an empty list
 * proves silence without a fixed delay.
 */
#include "platform/linux/x11_global_shortcuts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/main_loop.h"

// Last: Xlib's macros clash with the headers above.
#include "fixtures/xvfb_server.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace tovra::platform {
namespace {

// One call of a handler, compared as a whole so that the lists check names, states and order
// together.
struct Delivery {
    std::string accelerator;
    ShortcutState state;
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

// GoogleTest finds this by argument-dependent lookup; without it a failed comparison would show
// the bytes of the struct.
void PrintTo(const Delivery& delivery, std::ostream* out) {
    *out << delivery.accelerator << (delivery.state == ShortcutState::pressed ? " pressed" : " released");
}

// F9 alone, tapped after the keys under test: once its release is handled,
// everything those keys caused has been delivered.
constexpr const char* sentinel = "F9";

class X11GlobalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        server_ = std::make_unique<test::XvfbServer>();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        if (!server_->answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server_->display();
        // A grab conflicts only with the grabs of another client, so the rival needs a connection
        // of its own.
        other_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(other_, nullptr);
        // The work is queued and not run at once, so that handlers run on the test thread while it
        // runs the loop.
        auto created = X11GlobalShortcuts::create([this](std::function<void()> work) { loop_.post(std::move(work)); },
                                                  server_->display());
        ASSERT_TRUE(created) << created.error();
        shortcuts_ = std::move(*created);
        // Registered for each test, so the sentinel's own press and release are part of what is
        // posted and recorded.
        ASSERT_TRUE(shortcuts_->register_shortcut(sentinel, recorder()));
    }

    void TearDown() override {
        // Goes first, while the server and the loop it posts to still exist. After a skipped SetUp
        // both pointers may be null.
        shortcuts_.reset();
        if (other_ != nullptr) XCloseDisplay(other_);
    }

    // The handler copies the accelerator, because a view need not stay valid after the call.
    ShortcutHandler recorder() {
        return [this](std::string_view accelerator, ShortcutState state) {
            EXPECT_EQ(std::this_thread::get_id(), test_thread_) << "delivered off the main thread";
            deliveries_.push_back({std::string(accelerator), state});
        };
    }

    // Zero means that no key on the server's keyboard carries the symbol.
    KeyCode code(KeySym keysym) { return XKeysymToKeycode(other_, keysym); }

    // Key events from another client, as a user typing would send them.
    void key(KeySym keysym, bool down) {
        XTestFakeKeyEvent(other_, code(keysym), down ? True : False, CurrentTime);
        // Waits until the server has processed the request, so that later requests of other
        // clients come after it.
        XSync(other_, False);
    }
    void tap(KeySym keysym) {
        key(keysym, true);
        key(keysym, false);
    }
    void chord(const std::vector<KeySym>& keys) {
        // Ctrl, Shift and D go down in the given order and come up in reverse, so D is released
        // while both modifiers are still held.
        for (const KeySym k : keys) key(k, true);
        for (auto k = keys.rbegin(); k != keys.rend(); ++k) key(*k, false);
    }

    // Taps the sentinel and hands back what was delivered before it.
    std::vector<Delivery> settle() {
        tap(XK_F9);
        const Delivery end{sentinel, ShortcutState::released};
        EXPECT_TRUE(loop_.run_until([&] { return !deliveries_.empty() && deliveries_.back() == end; }))
            << "the sentinel did not come back";
        std::vector<Delivery> before = std::move(deliveries_);
        // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next
        // round.
        deliveries_.clear();
        // The last two entries are the sentinel's press and release: of four entries after one
        // chord, two are left. The guard keeps the subtraction from wrapping when the wait failed
        // with fewer.
        if (before.size() >= 2) before.resize(before.size() - 2);
        return before;
    }

    // Whether the other client may grab the key combination itself.
    bool other_can_grab(KeySym keysym, unsigned modifiers) {
        // Static because Xlib takes a plain function pointer, so the lambda below cannot capture a
        // local counter.
        static int refusals;
        refusals = 0;
        // Errors of earlier requests still go to the previous handler and are not counted as
        // refusals.
        XSync(other_, False);
        // Xlib's default handler would end the process on the BadAccess that a refused grab
        // causes.
        const XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
            if (error->error_code == BadAccess) ++refusals;
            return 0;
        });
        XGrabKey(other_, code(keysym), modifiers, DefaultRootWindow(other_), False, GrabModeAsync, GrabModeAsync);
        // XGrabKey has no reply and a refusal arrives later as an error, so it must be collected
        // before the previous handler is back.
        XSync(other_, False);
        XSetErrorHandler(previous);
        if (refusals > 0) return false;
        // The grab was only a probe; if kept, it would get in the way of later registrations.
        XUngrabKey(other_, code(keysym), modifiers, DefaultRootWindow(other_));
        XSync(other_, False);
        return true;
    }

    const std::vector<KeySym> ctrl_shift_d{XK_Control_L, XK_Shift_L, XK_d};
    const std::vector<Delivery> press_and_release{{"Ctrl+Shift+D", ShortcutState::pressed},
                                                  {"Ctrl+Shift+D", ShortcutState::released}};

    std::unique_ptr<test::XvfbServer> server_;
    Display* other_ = nullptr;
    test::MainLoop loop_{test::x_deadline};
    std::thread::id test_thread_ = std::this_thread::get_id();
    std::vector<Delivery> deliveries_;
    std::unique_ptr<X11GlobalShortcuts> shortcuts_;
};

TEST_F(X11GlobalShortcutsTest, OnePressAndOneReleaseWhateverLocksAreOn) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+D", recorder()));
    struct Case {
        const char* name;
        std::vector<KeySym> locks;
        unsigned lock_mask;
    };
    // A key grab matches the modifier state exactly, so one for Ctrl+Shift alone would miss the
    // chord while a lock is on. The four rows are all the combinations of the two locks.
    const Case cases[] = {
        {"no lock", {}, 0},
        {"Caps Lock", {XK_Caps_Lock}, LockMask},
        {"Num Lock", {XK_Num_Lock}, Mod2Mask},
        {"both", {XK_Caps_Lock, XK_Num_Lock}, LockMask | Mod2Mask},
    };
    for (const Case& c : cases) {
        for (const KeySym lock : c.locks) tap(lock);
        XkbStateRec state;
        XkbGetState(other_, XkbUseCoreKbd, &state);
        // Makes sure that the taps really switched the locks, and that the round before left none
        // on.
        ASSERT_EQ(static_cast<unsigned>(state.locked_mods) & (LockMask | Mod2Mask), c.lock_mask) << c.name;
        chord(ctrl_shift_d);
        EXPECT_EQ(settle(), press_and_release) << c.name;
        // A second tap switches the lock off again for the next round.
        for (const KeySym lock : c.locks) tap(lock);
    }
}

TEST_F(X11GlobalShortcutsTest, ReleaseArrivesWhenTheModifiersGoFirst) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+D", recorder()));
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(XK_d, true);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
    // By now no modifier is held, so this release no longer looks like Ctrl+Shift+D, yet it must
    // still end the press.
    key(XK_d, false);
    EXPECT_EQ(settle(), press_and_release);
}

TEST_F(X11GlobalShortcutsTest, AGrabHeldByAnotherClientFailsAndLeavesNothingGrabbed) {
    // The other client holds only the Caps Lock form, so the plain form is
    // granted first and must be given back.
    XGrabKey(other_, code(XK_d), ControlMask | ShiftMask | LockMask, DefaultRootWindow(other_), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other_, False);
    const auto refused = shortcuts_->register_shortcut("Ctrl+Shift+D", recorder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Accelerator \"Ctrl+Shift+D\" is already taken by another application");
    EXPECT_TRUE(other_can_grab(XK_d, ControlMask | ShiftMask));

    XUngrabKey(other_, code(XK_d), ControlMask | ShiftMask | LockMask, DefaultRootWindow(other_));
    XSync(other_, False);
    // The same name is accepted once the rival is gone, so the refusal left no entry behind
    // either.
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+D", recorder()));
    chord(ctrl_shift_d);
    EXPECT_EQ(settle(), press_and_release);
}

TEST_F(X11GlobalShortcutsTest, RefusesWhatItCannotTake) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+D", recorder()));
    struct Case {
        const char* accelerator;
        const char* error;
    };
    // The second row spells the registered combination differently; its message quotes both the
    // spelling asked for and the one registered.
    const Case cases[] = {
        {"Ctrl+Shift+D", "Accelerator \"Ctrl+Shift+D\" is already registered"},
        {"cmdorctrl+shift+d", "Accelerator \"cmdorctrl+shift+d\" is already registered as \"Ctrl+Shift+D\""},
        {"Ctrl+Foo", "Unknown key \"Foo\" in accelerator \"Ctrl+Foo\""},
        {"", "Accelerator is empty"},
    };
    for (const Case& c : cases) {
        const auto registered = shortcuts_->register_shortcut(c.accelerator, recorder());
        ASSERT_FALSE(registered) << c.accelerator;
        EXPECT_EQ(registered.error(), c.error);
    }
    // Needs a valid accelerator, so that the error is about the missing registration and not about
    // the name.
    const auto unknown = shortcuts_->unregister("Alt+K");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Accelerator \"Alt+K\" is not registered");
    // The refusals left the first registration as it was.
    chord(ctrl_shift_d);
    EXPECT_EQ(settle(), press_and_release);
}

// Each name grabs the key its X key symbol sits on, so another client can no
// longer take that combination.
TEST_F(X11GlobalShortcutsTest, SpecialKeysGrabTheirKeySymbols) {
    struct Case {
        const char* accelerator;
        KeySym keysym;
    };
    const Case cases[] = {
        {"Ctrl+Capslock", XK_Caps_Lock},
        {"Ctrl+Numlock", XK_Num_Lock},
        {"Ctrl+Scrolllock", XK_Scroll_Lock},
        {"Ctrl+PrintScreen", XK_Print},
        {"Ctrl+VolumeUp", XF86XK_AudioRaiseVolume},
        {"Ctrl+VolumeDown", XF86XK_AudioLowerVolume},
        {"Ctrl+VolumeMute", XF86XK_AudioMute},
        {"Ctrl+MediaNextTrack", XF86XK_AudioNext},
        {"Ctrl+MediaPreviousTrack", XF86XK_AudioPrev},
        {"Ctrl+MediaStop", XF86XK_AudioStop},
        {"Ctrl+MediaPlayPause", XF86XK_AudioPlay},
        {"Ctrl+num0", XK_KP_0},
        {"Ctrl+num7", XK_KP_7},
        {"Ctrl+numdec", XK_KP_Decimal},
        {"Ctrl+numadd", XK_KP_Add},
        {"Ctrl+numsub", XK_KP_Subtract},
        {"Ctrl+nummult", XK_KP_Multiply},
        {"Ctrl+numdiv", XK_KP_Divide},
    };
    for (const Case& c : cases) {
        // Checked first, because key code 0 means any key to XGrabKey and the probe below would
        // then test something else.
        ASSERT_NE(code(c.keysym), 0) << c.accelerator << ": not on the test keyboard";
        const auto registered = shortcuts_->register_shortcut(c.accelerator, recorder());
        ASSERT_TRUE(registered) << c.accelerator << ": " << registered.error();
        EXPECT_FALSE(other_can_grab(c.keysym, ControlMask)) << c.accelerator;
        // Each row gives its key back, so that it does not depend on the rows before it.
        ASSERT_TRUE(shortcuts_->unregister(c.accelerator)) << c.accelerator;
    }
}

TEST_F(X11GlobalShortcutsTest, UnregisterStopsDeliveriesAndFreesEveryForm) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+D", recorder()));
    // Another spelling of the same combination must find the registration.
    ASSERT_TRUE(shortcuts_->unregister("CommandOrControl+Shift+D"));
    chord(ctrl_shift_d);
    EXPECT_EQ(settle(), std::vector<Delivery>{});
    // Each lock state has to be tried, since a grab left behind for one of them would not show in
    // the others.
    for (const unsigned locks : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}})
        EXPECT_TRUE(other_can_grab(XK_d, ControlMask | ShiftMask | locks)) << locks;
    // The first call removed the entry, so a second one is an error and not a silent success.
    EXPECT_FALSE(shortcuts_->unregister("Ctrl+Shift+D"));
}

TEST_F(X11GlobalShortcutsTest, DeliveryPostedBeforeUnregisterDoesNothing) {
    ASSERT_TRUE(shortcuts_->register_shortcut("Ctrl+Shift+D", recorder()));
    chord(ctrl_shift_d);
    // The chord accounts for two posted deliveries and the sentinel for two more, hence the four
    // waited for below.
    tap(XK_F9);
    // Both deliveries are posted but not run yet when the shortcut goes.
    ASSERT_TRUE(loop_.wait_for_posted(4));
    ASSERT_TRUE(shortcuts_->unregister("Ctrl+Shift+D"));
    const Delivery end{sentinel, ShortcutState::released};
    ASSERT_TRUE(loop_.run_until([&] { return !deliveries_.empty() && deliveries_.back() == end; }));
    // The loop has gone past the two deliveries of Ctrl+Shift+D, and they left no record; only the
    // sentinel's pair remains.
    EXPECT_EQ(deliveries_, (std::vector<Delivery>{{sentinel, ShortcutState::pressed}, end}));
}

TEST(X11GlobalShortcuts, NoDisplayFailsToCreate) {
    // Creation fails before there is a shortcut to deliver, so a simple function that runs the
    // work directly is enough.
    const auto created = X11GlobalShortcuts::create([](std::function<void()> work) { work(); }, ":4095");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), "Cannot open the X display \":4095\" for global shortcuts");
}

}  // namespace
}  // namespace tovra::platform
