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

#include <X11/keysym.h>

namespace tovra::platform {
namespace {

using test::XvfbServer;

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
        keyboard_.reset();
        if (watcher_ != nullptr) XCloseDisplay(watcher_);
    }

    bool is_down(KeySym keysym) {
        char keys[32];
        XQueryKeymap(watcher_, keys);
        const KeyCode code = XKeysymToKeycode(watcher_, keysym);
        return (keys[code / 8] & (1 << (code % 8))) != 0;
    }

    std::optional<XvfbServer> server_;
    Display* watcher_ = nullptr;
    std::unique_ptr<KeyboardSimulator> keyboard_;
};

TEST_F(X11KeyboardOnServer, PasteChordAndReturnReachTheFocusedWindow) {
    const Window window = XCreateSimpleWindow(watcher_, DefaultRootWindow(watcher_), 0, 0, 100, 100, 0, 0, 0);
    XSelectInput(watcher_, window, KeyPressMask | StructureNotifyMask);
    XMapWindow(watcher_, window);
    const auto deadline = std::chrono::steady_clock::now() + test::x_deadline;
    for (;;) {
        auto event = test::next_x_event(watcher_, deadline);
        ASSERT_TRUE(event.has_value()) << "the window was never mapped";
        if (event->type == MapNotify) break;
    }
    XSetInputFocus(watcher_, window, RevertToParent, CurrentTime);
    XSync(watcher_, False);

    ASSERT_TRUE(keyboard_->press(key_command).has_value());
    ASSERT_TRUE(keyboard_->click(key_v).has_value());
    ASSERT_TRUE(keyboard_->release(key_command).has_value());
    ASSERT_TRUE(keyboard_->click(key_return).has_value());

    struct Seen {
        KeySym keysym;
        bool control;
        bool operator==(const Seen&) const = default;
    };
    const std::vector<Seen> expected{{XK_Control_L, false}, {XK_v, true}, {XK_Return, false}};
    std::vector<Seen> seen;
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

TEST_F(X11KeyboardOnServer, DiscardingReleasesHeldKeys) {
    ASSERT_TRUE(keyboard_->press(key_command).has_value());
    ASSERT_TRUE(keyboard_->press(key_v).has_value());
    ASSERT_TRUE(keyboard_->click(key_return).has_value());
    ASSERT_TRUE(test::eventually([&] { return is_down(XK_Control_L) && is_down(XK_v); }));
    EXPECT_FALSE(is_down(XK_Return));

    keyboard_.reset();
    EXPECT_TRUE(test::eventually([&] { return !is_down(XK_Control_L) && !is_down(XK_v); }));
}

TEST_F(X11KeyboardOnServer, UnknownKeyCodeIsAnError) {
    using Action = std::expected<void, std::string> (KeyboardSimulator::*)(std::uint16_t);
    for (Action action : {&KeyboardSimulator::press, &KeyboardSimulator::release, &KeyboardSimulator::click}) {
        auto sent = (keyboard_.get()->*action)(0x7f);
        ASSERT_FALSE(sent.has_value());
        EXPECT_NE(sent.error().find("0x7f"), std::string::npos) << sent.error();
    }
}

}  // namespace
}  // namespace tovra::platform
