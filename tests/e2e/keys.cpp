/*
 * Sends fake key events to an X server through XTest, over one display connection held for the
 * object's lifetime. Named keys go through send, while type maps characters to key codes itself
 * and uses send only for Shift.
 */
#include "e2e/keys.h"

#include <stdexcept>

// Last: Xlib's macros would break the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tovra::e2e {

Keys::Keys(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open " + display);
}

Keys::~Keys() {
    if (display_) XCloseDisplay(display_);
}

void Keys::send(const char* key, bool down, std::chrono::milliseconds delay) {
    // An unknown name gives NoSymbol, which has no key code either, so the one check for 0 covers
    // both.
    const KeyCode code = XKeysymToKeycode(display_, XStringToKeysym(key));
    if (code == 0) throw std::runtime_error(std::string("no key code for ") + key);
    XTestFakeKeyEvent(display_, code, down ? True : False, static_cast<unsigned long>(delay.count()));
    // Flushes the event and waits until the server has processed it.
    XSync(display_, False);
}

void Keys::chord(const std::vector<const char*>& keys) {
    for (const char* key : keys) press(key);
    for (auto key = keys.rbegin(); key != keys.rend(); ++key) release(*key);
}

void Keys::type(const std::string& text) {
    for (const char c : text) {
        // Latin-1 key symbols are the characters themselves.
        const KeySym symbol = static_cast<unsigned char>(c);
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        if (code == 0) throw std::runtime_error(std::string("no key for ") + c);
        // Compares with the unshifted symbol of the key: on a US layout 'A' finds the key whose
        // first level is 'a', so Shift is held.
        const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
        if (shifted) press("Shift_L");
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        if (shifted) release("Shift_L");
        XSync(display_, False);
    }
}

}  // namespace tovra::e2e
