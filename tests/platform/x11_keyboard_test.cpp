/*
 * Drives the simulated keyboard and the choice of paste keys against a private Xvfb. A second
 * connection owns the windows and sets the focus; it sees the keyboard's work either as key
 * presses on the focused window or by polling the server's key state. The paste key tests send no
 * keys: they arrange focus, pointer and window class, then ask the factory. Because the code under
 * test talks to the server separately from this second connection, each focus change is synced
 * before the next key or question.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/x11_keyboard.h"

// Last: Xlib's macros would clash with the headers above.
#include "fixtures/xvfb_server.h"

#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tovra::platform {
namespace {

using test::XvfbServer;

// The part without a display comes before the skip, so it runs even where Xvfb is missing. The
// second part starts a server with the XTEST extension turned off, and the error must name the
// extension.
TEST(X11Keyboard, CreationFailsWithoutDisplayOrXTest) {
    auto no_display = X11KeyboardFactory(":4095").create();
    ASSERT_FALSE(no_display.has_value());
    EXPECT_NE(no_display.error().find(":4095"), std::string::npos) << no_display.error();

    if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbServer server({"-extension", "XTEST"});
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    if (!server.answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server.display();
    auto no_xtest = X11KeyboardFactory(server.display()).create();
    ASSERT_FALSE(no_xtest.has_value());
    EXPECT_NE(no_xtest.error().find("XTEST"), std::string::npos) << no_xtest.error();
}

// A private server and a second client that watches what the keyboard sends.
class X11KeyboardOnServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbServer::installed()) GTEST_SKIP() << "Xvfb is not installed";
        server_.emplace();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start";
        if (!server_->answers_as_ours()) GTEST_SKIP() << "another X server answers on " << server_->display();
        watcher_ = XOpenDisplay(server_->display().c_str());
        ASSERT_NE(watcher_, nullptr);
        auto keyboard = X11KeyboardFactory(server_->display()).create();
        ASSERT_TRUE(keyboard.has_value()) << keyboard.error();
        keyboard_ = std::move(*keyboard);
    }
    void TearDown() override {
        // Dropping the keyboard releases the keys it holds, so it goes while the server is still
        // running; server_ itself lives until the fixture is destroyed.
        keyboard_.reset();
        if (watcher_ != nullptr) XCloseDisplay(watcher_);
    }

    // XQueryKeymap fills 256 bits, one for each key code, lowest bit first. Code 38, for example,
    // is byte 38 / 8 = 4, bit 38 % 8 = 6. A keysym without a key gives code 0, which no real key
    // has, so it reads as up.
    bool is_down(KeySym keysym) {
        char keys[32];
        XQueryKeymap(watcher_, keys);
        const KeyCode code = XKeysymToKeycode(watcher_, keysym);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }

    // A 100x100 window at the top left of the parent, mapped, that hears
    // its key presses; 0 when it never got mapped.
    Window mapped_window(Window parent, std::optional<std::pair<const char*, const char*>> window_class = {}) {
        const Window window = XCreateSimpleWindow(watcher_, parent, 0, 0, 100, 100, 0, 0, 0);
        if (window_class) {
            // The pair holds the instance name first and the class second. XClassHint wants
            // non-const pointers, but XSetClassHint only reads the strings to store them on the
            // window.
            XClassHint hint{const_cast<char*>(window_class->first), const_cast<char*>(window_class->second)};
            XSetClassHint(watcher_, window, &hint);
        }
        // Selected before mapping, as otherwise the MapNotify awaited below could be missed.
        XSelectInput(watcher_, window, KeyPressMask | StructureNotifyMask);
        XMapWindow(watcher_, window);
        const auto deadline = std::chrono::steady_clock::now() + test::x_deadline;
        // Other events read while waiting are thrown away. When the parent is itself mapped up to
        // the root, the returned window is viewable, which XSetInputFocus requires; it fails with
        // BadMatch on a window that is not.
        for (;;) {
            auto event = test::next_x_event(watcher_, deadline);
            if (!event) return 0;
            if (event->type == MapNotify && event->xmap.window == window) return window;
        }
    }

    std::optional<XvfbServer> server_;
    Display* watcher_ = nullptr;
    std::unique_ptr<KeyboardSimulator> keyboard_;
};

TEST_F(X11KeyboardOnServer, PasteChordAndReturnReachTheFocusedWindow) {
    const Window window = mapped_window(DefaultRootWindow(watcher_));
    ASSERT_NE(window, 0u);
    XSetInputFocus(watcher_, window, RevertToParent, CurrentTime);
    // The server promises no order between requests of different connections. Syncing here makes
    // sure the focus is in place before the keyboard's own connection sends a key.
    XSync(watcher_, False);
    const auto deadline = std::chrono::steady_clock::now() + test::x_deadline;

    ASSERT_TRUE(keyboard_->press(Key::paste_modifier).has_value());
    ASSERT_TRUE(keyboard_->click(Key::v).has_value());
    ASSERT_TRUE(keyboard_->release(Key::paste_modifier).has_value());
    ASSERT_TRUE(keyboard_->click(Key::return_key).has_value());

    struct Seen {
        KeySym keysym;
        bool control;
        bool operator==(const Seen&) const = default;
    };
    // The state in a key event is that from just before the event. The Control press therefore
    // shows no Control yet, v shows it, and Return does not because the modifier was released
    // before it.
    const std::vector<Seen> expected{{XK_Control_L, false}, {XK_v, true}, {XK_Return, false}};
    std::vector<Seen> seen;
    // Only presses are collected; leftover window events are skipped. A timeout ends the loop with
    // fewer entries, which the size check below catches.
    while (seen.size() < expected.size()) {
        auto event = test::next_x_event(watcher_, deadline);
        if (!event) break;
        if (event->type == KeyPress)
            seen.push_back({XLookupKeysym(&event->xkey, 0), (event->xkey.state & ControlMask) != 0});
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].keysym, expected[i].keysym) << XKeysymToString(seen[i].keysym) << " at " << i;
        EXPECT_EQ(seen[i].control, expected[i].control) << XKeysymToString(seen[i].keysym);
    }
}

TEST_F(X11KeyboardOnServer, TerminalPasteKeysReachTheFocusedWindow) {
    const Window window = mapped_window(DefaultRootWindow(watcher_));
    ASSERT_NE(window, 0u);
    XSetInputFocus(watcher_, window, RevertToParent, CurrentTime);
    XSync(watcher_, False);

    // One sequence covers both terminal chords: v is clicked with modifier and shift held, then
    // the modifier alone is let go, so Insert is clicked with only shift.
    ASSERT_TRUE(keyboard_->press(Key::paste_modifier).has_value());
    ASSERT_TRUE(keyboard_->press(Key::shift).has_value());
    ASSERT_TRUE(keyboard_->click(Key::v).has_value());
    ASSERT_TRUE(keyboard_->release(Key::paste_modifier).has_value());
    ASSERT_TRUE(keyboard_->click(Key::insert).has_value());
    ASSERT_TRUE(keyboard_->release(Key::shift).has_value());

    std::vector<std::pair<KeySym, unsigned>> seen;
    const auto deadline = std::chrono::steady_clock::now() + test::x_deadline;
    while (seen.size() < 2) {
        auto event = test::next_x_event(watcher_, deadline);
        if (!event) break;
        // Column 0 is the unshifted keysym, so v reads as XK_v although shift is down. Other event
        // types become NoSymbol and the presses of the modifiers match neither key, so both are
        // passed over. Masking the state leaves out any modifier besides Control and Shift.
        const KeySym keysym = event->type == KeyPress ? XLookupKeysym(&event->xkey, 0) : NoSymbol;
        if (keysym == XK_v || keysym == XK_Insert)
            seen.emplace_back(keysym, event->xkey.state & (ControlMask | ShiftMask));
    }
    const std::vector<std::pair<KeySym, unsigned>> expected{{XK_v, ControlMask | ShiftMask}, {XK_Insert, ShiftMask}};
    EXPECT_EQ(seen, expected);
}

// One row of the test below: a label for failure messages, the instance and class names put on the
// client, or none, and the paste keys expected for it.
struct FocusCase {
    const char* name;
    std::optional<std::pair<const char*, const char*>> window_class;
    PasteKeys keys;
};

// The focus on a child of the client, the client inside a frame without a
// class, as under a reparenting window manager.
TEST_F(X11KeyboardOnServer, PasteKeysFollowTheFocusedClientsClass) {
    // An unknown class and a missing class both fall back to modifier_v. In the uxterm row the
    // instance is still xterm and only the class differs.
    const std::vector<FocusCase> cases{
        {"xterm", std::pair("xterm", "XTerm"), PasteKeys::shift_insert},
        {"uxterm", std::pair("xterm", "UXTerm"), PasteKeys::shift_insert},
        {"urxvt", std::pair("urxvt", "URxvt"), PasteKeys::shift_insert},
        {"gnome-terminal", std::pair("gnome-terminal-server", "Gnome-terminal"), PasteKeys::modifier_shift_v},
        {"konsole", std::pair("konsole", "konsole"), PasteKeys::modifier_shift_v},
        {"alacritty", std::pair("Alacritty", "Alacritty"), PasteKeys::modifier_shift_v},
        {"editor", std::pair("gedit", "Gedit"), PasteKeys::modifier_v},
        {"no class", std::nullopt, PasteKeys::modifier_v},
    };
    // One factory serves all rows, so its answer has to follow the focus as it is at each call and
    // not the one it saw first.
    X11KeyboardFactory factory(server_->display());
    for (const FocusCase& c : cases) {
        const Window frame = mapped_window(DefaultRootWindow(watcher_));
        const Window client = mapped_window(frame, c.window_class);
        // The focus goes to this innermost window, which has no class of its own, so the class
        // must be found by walking up to the client.
        const Window widget = mapped_window(client);
        ASSERT_NE(widget, 0u) << c.name;
        XSetInputFocus(watcher_, widget, RevertToParent, CurrentTime);
        XSync(watcher_, False);
        EXPECT_EQ(factory.paste_keys_for_focus(), c.keys) << c.name;
        // Destroying the frame takes the client and the widget with it, so no windows pile up
        // between rows.
        XDestroyWindow(watcher_, frame);
    }
}

TEST_F(X11KeyboardOnServer, PasteKeysWithoutAFocusedWindow) {
    const Window terminal = mapped_window(DefaultRootWindow(watcher_), std::pair("xterm", "XTerm"));
    ASSERT_NE(terminal, 0u);
    X11KeyboardFactory factory(server_->display());

    // The focus follows the pointer: the window under it.
    XSetInputFocus(watcher_, PointerRoot, RevertToPointerRoot, CurrentTime);
    // The terminal covers 100x100 pixels from the top left corner, so (50, 50) lies inside it. The
    // later move to (500, 500) is outside it but still on the 1234x567 screen, leaving only the
    // root window under the pointer.
    XWarpPointer(watcher_, None, DefaultRootWindow(watcher_), 0, 0, 0, 0, 50, 50);
    XSync(watcher_, False);
    EXPECT_EQ(factory.paste_keys_for_focus(), PasteKeys::shift_insert);
    XWarpPointer(watcher_, None, DefaultRootWindow(watcher_), 0, 0, 0, 0, 500, 500);
    XSync(watcher_, False);
    EXPECT_EQ(factory.paste_keys_for_focus(), PasteKeys::modifier_v);

    // No focus at all, and in the last check no server either: both give the ordinary chord
    // instead of an error.
    XSetInputFocus(watcher_, None, RevertToNone, CurrentTime);
    XSync(watcher_, False);
    EXPECT_EQ(factory.paste_keys_for_focus(), PasteKeys::modifier_v);
    EXPECT_EQ(X11KeyboardFactory(":4095").paste_keys_for_focus(), PasteKeys::modifier_v);
}

TEST_F(X11KeyboardOnServer, DiscardingReleasesHeldKeys) {
    ASSERT_TRUE(keyboard_->press(Key::paste_modifier).has_value());
    ASSERT_TRUE(keyboard_->press(Key::v).has_value());
    ASSERT_TRUE(keyboard_->click(Key::return_key).has_value());
    // Polled, because the keyboard's requests travel over another connection and may take effect a
    // little later. Control and v were pressed without a release, while the click let Return go by
    // itself.
    ASSERT_TRUE(test::eventually([&] { return is_down(XK_Control_L) && is_down(XK_v); }));
    EXPECT_FALSE(is_down(XK_Return));

    // Destroying the keyboard must let go of what it still holds. Otherwise Control would stay
    // down on the server and alter whatever is typed next.
    keyboard_.reset();
    EXPECT_TRUE(test::eventually([&] { return !is_down(XK_Control_L) && !is_down(XK_v); }));
}

}  // namespace
}  // namespace tovra::platform
