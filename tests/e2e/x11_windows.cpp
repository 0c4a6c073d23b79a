/*
 * Answers questions about X11 windows, and acts on them, over the one display connection that the
 * constructor opens and the destructor closes. Windows are passed around as plain ids that nothing
 * here owns, so an id from find can go stale before the next call; lookups then report an empty
 * optional, false or an empty list. The usual path is to find an id by title and hand it to the
 * other methods. focus_when_shown joins find, viewable, focus and has_focus into one sequence, and
 * is the one place that waits; the other queries answer from a single look.
 */
#include "e2e/x11_windows.h"

// Before Xlib, whose macros would break it.
#include "e2e/desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

#include "e2e/desktop.h"

namespace tovra::e2e {

// XSetErrorHandler works on the whole process, not on this connection, and the destructor leaves
// the handler in place.
X11Windows::X11Windows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open display " + display);
    // The failed request's own return value tells the caller.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

X11Windows::~X11Windows() {
    if (display_) XCloseDisplay(display_);
}

// False means the atom is created when the server does not know it yet, so a name nobody has used
// still gives a valid atom.
unsigned long X11Windows::atom(const char* name) { return XInternAtom(display_, name, False); }

std::string X11Windows::title_of(unsigned long window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes of title. A missing
    // property still returns Success but leaves data null, which is why both are tested before
    // falling back to the older WM_NAME.
    if (XGetWindowProperty(display_, window, atom("_NET_WM_NAME"), 0, 1024, False, atom("UTF8_STRING"), &type, &format,
                           &count, &after, &data) == Success &&
        data) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
        return title;
    }
    char* name = nullptr;
    if (XFetchName(display_, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

// Looks at the direct children of the root only. An empty title matches untitled windows too,
// since title_of gives an empty string for them.
std::optional<unsigned long> X11Windows::find(const std::string& title) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::optional<unsigned long> best;
    // Starts below zero so that the first match is taken whatever its size. With matches of 10x10
    // (100) and 800x600 (480000) the second wins; on equal areas the earlier one stays.
    long best_area = -1;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return std::nullopt;
    for (unsigned int i = 0; i < count; ++i) {
        if (title_of(children[i]) != title) continue;
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
        const long area = static_cast<long>(attributes.width) * attributes.height;
        if (area > best_area) {
            best_area = area;
            best = children[i];
        }
    }
    if (children) XFree(children);
    return best;
}

bool X11Windows::viewable(unsigned long window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable;
}

// Empty means the window states no preference, either without WM_HINTS or without the input flag
// in them, which differs from an explicit false.
std::optional<bool> X11Windows::accepts_focus(unsigned long window) {
    XWMHints* hints = XGetWMHints(display_, window);
    if (!hints) return std::nullopt;
    std::optional<bool> input;
    if (hints->flags & InputHint) input = hints->input != False;
    XFree(hints);
    return input;
}

std::vector<std::string> X11Windows::net_wm_state(unsigned long window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::string> names;
    if (XGetWindowProperty(display_, window, atom("_NET_WM_STATE"), 0, 64, False, XA_ATOM, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return names;
    // Xlib hands over format 32 items as an array of long, even where long has 64 bits, so they
    // can be read as Atom directly.
    const auto* atoms = reinterpret_cast<Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
        char* name = XGetAtomName(display_, atoms[i]);
        names.emplace_back(name);
        XFree(name);
    }
    XFree(data);
    return names;
}

// No focus and PointerRoot are special values rather than windows, so they end the walk, as does
// reaching the root. If the focus is on a child of the window, the first step fails to match, the
// second compares the parent and returns true.
bool X11Windows::has_focus(unsigned long window) {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    // Walk up from the focus window: focus inside the window counts.
    while (focus != 0 && focus != PointerRoot && focus != DefaultRootWindow(display_)) {
        if (focus == window) return true;
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, focus, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        focus = parent;
    }
    return false;
}

bool X11Windows::focus_when_shown(const std::string& title) {
    std::optional<unsigned long> window;
    // The search is repeated on each try, so the id used afterwards is the one last seen viewable.
    // The server refuses focus for a window that is not viewable, hence the wait before focus.
    if (!eventually([&] {
            window = find(title);
            return window && viewable(*window);
        }))
        return false;
    focus(*window);
    return eventually([&] { return has_focus(*window); });
}

void X11Windows::focus(unsigned long window) {
    // XSync waits until the server has handled the request, so an error reaches the handler here
    // and not during some later call.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    XSync(display_, False);
}

void X11Windows::request_close(unsigned long window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. That client
    // decides what to do, and the flush does not wait for it, so the window may still exist on
    // return.
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

std::optional<long> X11Windows::pid(unsigned long window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, window, atom("_NET_WM_PID"), 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<long> pid;
    // A format 32 value arrives as a long, so it is read as one and not as a 32-bit integer.
    if (count == 1 && format == 32) pid = *reinterpret_cast<long*>(data);
    XFree(data);
    return pid;
}

std::optional<std::pair<int, int>> X11Windows::size(unsigned long window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, window, &attributes)) return std::nullopt;
    return std::pair(attributes.width, attributes.height);
}

std::optional<std::pair<int, int>> X11Windows::min_size(unsigned long window) {
    XSizeHints hints{};
    long supplied = 0;
    // Without PMinSize the minimum fields carry no meaning, so the result is empty rather than 0
    // by 0.
    if (!XGetWMNormalHints(display_, window, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::pair(hints.min_width, hints.min_height);
}

}  // namespace tovra::e2e
