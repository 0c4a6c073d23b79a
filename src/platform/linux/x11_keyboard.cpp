/*
 * Sends synthetic key events to an X server and remembers which keys are still down. The factory
 * opens a connection, checks for the XTest extension and hands the connection to a keyboard
 * object, which owns it from then on. Pressing, releasing and clicking all go through send(),
 * which finds the key code in the current layout, sends the event, waits for the server and then
 * updates the list of held keys that the destructor works through.
 */
#include "platform/linux/x11_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <format>
#include <utility>

#include "platform/linux/x11_paste_keys.h"

namespace tovra::platform {
namespace {

// The X key symbol that stands for each key.
KeySym keysym_for(Key key) {
    switch (key) {
        case Key::paste_modifier: return XK_Control_L;
        case Key::v: return XK_v;
        case Key::return_key: return XK_Return;
        case Key::shift: return XK_Shift_L;
        case Key::insert: return XK_Insert;
    }
    return NoSymbol;
}

}  // namespace

X11Keyboard::X11Keyboard(Display* display) : display_(display) {}

X11Keyboard::~X11Keyboard() {
    // Newest first, so that a modifier outlasts the key pressed under it: Control then V is undone
    // as V, then Control.
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
}

std::expected<void, std::string> X11Keyboard::send(Key key, bool down) {
    const KeySym keysym = keysym_for(key);
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    // Zero is Xlib's answer when no key carries the symbol.
    if (code == 0)
        return std::unexpected(std::format("No key of the current keyboard layout types {}", XKeysymToString(keysym)));
    if (XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) == 0)
        return std::unexpected(std::format("The X server did not take the key event for {}", XKeysymToString(keysym)));
    // Wait until the server has the event, so the callers' pauses between
    // keys are pauses between the keys the focused application sees.
    XSync(display_, False);
    // Reached only once the event has gone out, so a failed send leaves the list as it was. A
    // repeated press is not added twice, so that one release clears it, and a release without a
    // press changes nothing.
    const auto found = std::find(held_.begin(), held_.end(), code);
    if (down && found == held_.end()) held_.push_back(code);
    if (!down && found != held_.end()) held_.erase(found);
    return {};
}

std::expected<void, std::string> X11Keyboard::press(Key key) { return send(key, true); }

std::expected<void, std::string> X11Keyboard::release(Key key) { return send(key, false); }

std::expected<void, std::string> X11Keyboard::click(Key key) {
    // A failed press ends the click with nothing to release. If the release fails, the key stays
    // in held_ and the destructor tries again.
    if (auto pressed = send(key, true); !pressed) return pressed;
    return send(key, false);
}

X11KeyboardFactory::X11KeyboardFactory(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

std::expected<std::unique_ptr<KeyboardSimulator>, std::string> X11KeyboardFactory::create() {
    const char* name = display_name_ ? display_name_->c_str() : nullptr;
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return std::unexpected(std::format("Cannot open the X display \"{}\" to send keys", XDisplayName(name)));
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    if (XTestQueryExtension(display, &event_base, &error_base, &major, &minor) == 0) {
        // Built before the connection is closed, because DisplayString points into the display's
        // own data.
        std::string text = std::format("The X display \"{}\" does not offer the XTEST extension, so keys cannot be sent",
                                       DisplayString(display));
        XCloseDisplay(display);
        return std::unexpected(std::move(text));
    }
    return std::make_unique<X11Keyboard>(display);
}

PasteKeys X11KeyboardFactory::paste_keys_for_focus() { return x11_paste_keys_for_focus(display_name_); }

}  // namespace tovra::platform
