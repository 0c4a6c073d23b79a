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

// The callers' virtual key codes and the X key symbols that stand for them.
std::optional<KeySym> keysym_for(std::uint16_t key) {
    switch (key) {
        case key_command: return XK_Control_L;
        case key_v: return XK_v;
        case key_return: return XK_Return;
        case key_shift: return XK_Shift_L;
        case key_insert: return XK_Insert;
        default: return std::nullopt;
    }
}

}  // namespace

X11Keyboard::X11Keyboard(Display* display) : display_(display) {}

X11Keyboard::~X11Keyboard() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) XTestFakeKeyEvent(display_, *it, False, CurrentTime);
    XSync(display_, False);
    XCloseDisplay(display_);
}

std::expected<void, std::string> X11Keyboard::send(std::uint16_t key, bool down) {
    const std::optional<KeySym> keysym = keysym_for(key);
    if (!keysym) return std::unexpected(std::format("Unknown key code {:#x}", key));
    const KeyCode code = XKeysymToKeycode(display_, *keysym);
    if (code == 0)
        return std::unexpected(std::format("No key of the current keyboard layout types {}", XKeysymToString(*keysym)));
    if (XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime) == 0)
        return std::unexpected(std::format("The X server did not take the key event for {}", XKeysymToString(*keysym)));
    // Wait until the server has the event, so the callers' pauses between
    // keys are pauses between the keys the focused application sees.
    XSync(display_, False);
    const auto found = std::find(held_.begin(), held_.end(), code);
    if (down && found == held_.end()) held_.push_back(code);
    if (!down && found != held_.end()) held_.erase(found);
    return {};
}

std::expected<void, std::string> X11Keyboard::press(std::uint16_t key) { return send(key, true); }

std::expected<void, std::string> X11Keyboard::release(std::uint16_t key) { return send(key, false); }

std::expected<void, std::string> X11Keyboard::click(std::uint16_t key) {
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
        std::string text = std::format("The X display \"{}\" does not offer the XTEST extension, so keys cannot be sent",
                                       DisplayString(display));
        XCloseDisplay(display);
        return std::unexpected(std::move(text));
    }
    return std::make_unique<X11Keyboard>(display);
}

PasteKeys X11KeyboardFactory::paste_keys_for_focus() { return x11_paste_keys_for_focus(display_name_); }

}  // namespace tovra::platform
