/*
 * Watches the keyboard through raw XInput 2 events and hands each key to a callback as a tap
 * event. open() connects, selects the events and creates a wake-up pipe; run() sleeps in poll() on
 * the X socket and the pipe, and in between drains what has arrived, passing each key through the
 * translator to the callback on the thread that called run(). stop() makes no Xlib call: it sets
 * an atomic flag and writes to the pipe.
 */
#include "platform/linux/x11_key_tap.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include <array>
#include <cerrno>
#include <format>
#include <utility>

#include "support/os_error.h"

namespace tovra::platform {
namespace {

// Keys reported as modifier changes rather than as key presses.
bool is_modifier(KeySym keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R:
        case XK_Control_L:
        case XK_Control_R:
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_Super_L:
        case XK_Super_R:
        case XK_Hyper_L:
        case XK_Hyper_R:
        case XK_ISO_Level3_Shift:
        case XK_ISO_Level5_Shift:
        case XK_Mode_switch:
        case XK_Caps_Lock:
        case XK_Shift_Lock:
        case XK_Num_Lock:
            return true;
        default:
            return false;
    }
}

}  // namespace

KeyTapEvent X11KeyTranslator::translate(bool press, unsigned x_key_code, unsigned long keysym) {
    if (keysym == XK_Control_R) {
        // A repeated press reports the state again; the listener drops it.
        dictation_key_held_ = press;
        return {KeyTapEvent::Kind::flags_changed, fn_key_code, press ? fn_flag_mask : 0};
    }
    KeyTapEvent event;
    // X key codes end at 255, so the sum stays between 256 and 511 and fits 16 bits: key code 38
    // is reported as 294.
    event.key_code = static_cast<std::uint16_t>(x_key_code + x11_key_code_offset);
    event.flags = dictation_key_held_ ? fn_flag_mask : 0;
    // A modifier gives flags_changed for its press and its release alike, and the flags tell only
    // whether the dictation key is held. The release of an ordinary key becomes Kind::other.
    if (is_modifier(keysym))
        event.kind = KeyTapEvent::Kind::flags_changed;
    else
        event.kind = press ? KeyTapEvent::Kind::key_down : KeyTapEvent::Kind::other;
    return event;
}

X11KeyTap::X11KeyTap(Display* display, int xi_opcode, int wake_read, int wake_write, KeyTapCallback callback)
    : display_(display),
      xi_opcode_(xi_opcode),
      wake_read_(wake_read),
      wake_write_(wake_write),
      callback_(std::move(callback)) {}

std::expected<std::unique_ptr<X11KeyTap>, std::string> X11KeyTap::open(const std::optional<std::string>& display_name,
                                                                      KeyTapCallback callback) {
    // A null name makes XOpenDisplay fall back to $DISPLAY, and XDisplayName then gives the name
    // that was tried for the error text.
    const char* name = display_name ? display_name->c_str() : nullptr;
    Display* display = XOpenDisplay(name);
    if (display == nullptr)
        return std::unexpected(std::format("Cannot open the X display \"{}\" to watch the keyboard", XDisplayName(name)));
    // For failures after the display is open but before a tap owns it; once the tap is built, its
    // destructor closes the connection.
    auto fail = [display](std::string text) {
        XCloseDisplay(display);
        return std::unexpected(std::move(text));
    };

    int xi_opcode = 0;
    int first_event = 0;
    int first_error = 0;
    int major = 2;
    int minor = 2;
    // The version numbers go both ways: 2.2 is what this client asks for, and the server writes
    // back what it supports.
    if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &first_event, &first_error) ||
        XIQueryVersion(display, &major, &minor) != Success || major < 2)
        return fail(std::format("The X display \"{}\" does not offer XInput 2, so keys cannot be watched",
                                DisplayString(display)));

    // One bit for each event type, all zero at first, so that just the two raw key events set
    // below are selected.
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawKeyPress);
    XISetMask(bits.data(), XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
    // Raw events are delivered to root windows only, so the selection has to be made there.
    XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
    // From here on the server queues every key for this connection.
    XSync(display, False);

    // Non-blocking, so that the write in stop() cannot hang its caller.
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return fail(std::format("Cannot create the key tap's wake-up pipe: {}", last_os_error_text()));
    return std::unique_ptr<X11KeyTap>(new X11KeyTap(display, xi_opcode, wake[0], wake[1], std::move(callback)));
}

X11KeyTap::~X11KeyTap() {
    XCloseDisplay(display_);
    ::close(wake_read_);
    ::close(wake_write_);
}

void X11KeyTap::stop() {
    // Set before the byte is written, so that a loop woken by the byte finds the flag. The byte is
    // not read back and the flag is not cleared: a stopped tap stays stopped.
    stopped_.store(true);
    const char byte = 0;
    // A full pipe already wakes the loop.
    [[maybe_unused]] const ssize_t written = ::write(wake_write_, &byte, 1);
}

void X11KeyTap::run() {
    while (!stopped_.load()) {
        // Drained before the first sleep, because the XSync in open() may already have moved key
        // events from the socket into Xlib's queue.
        handle_pending_events();
        if (stopped_.load()) return;
        std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display_), POLLIN, 0}, pollfd{wake_read_, POLLIN, 0}};
        // A signal merely starts another round; any other poll() error ends run().
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
    }
}

void X11KeyTap::handle_pending_events() {
    // XPending also reads what has arrived on the socket; events Xlib has
    // already queued would not wake poll().
    while (!stopped_.load() && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // Keeps Xlib's copy of the key map current, so that the symbol lookup below follows a
        // changed layout.
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xi_opcode_) continue;
        // Each successful fetch must be paired with XFreeEventData, so the key code is read out
        // before the data is freed.
        if (!XGetEventData(display_, cookie)) continue;
        const bool is_key = cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease;
        const bool press = cookie->evtype == XI_RawKeyPress;
        const int x_key_code = is_key ? static_cast<const XIRawEvent*>(cookie->data)->detail : 0;
        XFreeEventData(display_, cookie);
        // KeyCode holds one byte: without this check, 300 would wrap to 44 and be looked up as
        // another key.
        if (!is_key || x_key_code < 0 || x_key_code > 255) continue;
        // The symbol of the key's first level in the first group: what the
        // key is, independent of Shift and the active layout.
        const KeySym keysym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(x_key_code), 0, 0);
        callback_(translator_.translate(press, static_cast<unsigned>(x_key_code), keysym));
    }
}

X11KeyTapFactory::X11KeyTapFactory(std::optional<std::string> display_name) : display_name_(std::move(display_name)) {}

std::expected<std::unique_ptr<KeyTap>, std::string> X11KeyTapFactory::create(KeyTapCallback callback) {
    auto tap = X11KeyTap::open(display_name_, std::move(callback));
    if (!tap) return std::unexpected(std::move(tap.error()));
    return std::unique_ptr<KeyTap>(std::move(*tap));
}

}  // namespace tovra::platform
