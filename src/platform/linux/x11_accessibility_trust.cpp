#include "platform/linux/x11_accessibility_trust.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <utility>

namespace tovra::platform {
namespace {

bool has_xinput2(Display* display) {
    int opcode = 0;
    int first_event = 0;
    int first_error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error)) return false;
    int major = 2;
    int minor = 0;
    return XIQueryVersion(display, &major, &minor) == Success && major >= 2;
}

bool has_xtest(Display* display) {
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &event_base, &error_base, &major, &minor) != 0;
}

}  // namespace

X11AccessibilityTrust::X11AccessibilityTrust(std::optional<std::string> display_name)
    : display_name_(std::move(display_name)) {}

bool X11AccessibilityTrust::is_trusted() {
    // A connection of its own per question: the answer must follow the
    // display as it is now, and nothing here is kept between calls.
    Display* display = XOpenDisplay(display_name_ ? display_name_->c_str() : nullptr);
    if (display == nullptr) return false;
    const bool trusted = has_xtest(display) && has_xinput2(display);
    XCloseDisplay(display);
    return trusted;
}

bool X11AccessibilityTrust::prompt() { return is_trusted(); }

}  // namespace tovra::platform
