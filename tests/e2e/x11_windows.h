#pragma once
// Looks at the application's windows the way a window manager sees them:
// found by title among the top-level windows of a display, with their map
// state, their hints and their _NET_WM_STATE, and asked to close the way a
// window manager's close button asks. Windows come and go while they are
// looked at: a request about one that is gone fails instead of ending the
// test process, as Xlib's own error handler would.

#include <optional>
#include <string>
#include <utility>
#include <vector>

using Display = struct _XDisplay;

namespace tovra::e2e {

class X11Windows {
public:
    explicit X11Windows(const std::string& display);
    ~X11Windows();
    X11Windows(const X11Windows&) = delete;
    X11Windows& operator=(const X11Windows&) = delete;

    // The largest top-level window with exactly this title.
    std::optional<unsigned long> find(const std::string& title);
    bool viewable(unsigned long window);
    // The input field of WM_HINTS: whether the window takes keyboard focus.
    std::optional<bool> accepts_focus(unsigned long window);
    // The atom names in _NET_WM_STATE.
    std::vector<std::string> net_wm_state(unsigned long window);
    // Whether the keyboard focus is on the window or inside it.
    bool has_focus(unsigned long window);
    // Gives the window the keyboard focus, as a window manager does when it
    // is clicked (there is none on the test display).
    void focus(unsigned long window);
    // Waits for the window titled `title` to be on screen and gives it the
    // focus, as a click would: there is no window manager on the test
    // display, and a dialog is never focused by itself (keys typed before
    // would go to whichever window is under the pointer). False when it did
    // not come.
    bool focus_when_shown(const std::string& title);
    // Sends WM_DELETE_WINDOW, as a window manager does for its close button.
    void request_close(unsigned long window);
    // The process that made the window (_NET_WM_PID).
    std::optional<long> pid(unsigned long window);
    // The window's size on the server, and the minimum size its
    // WM_NORMAL_HINTS ask of a window manager.
    std::optional<std::pair<int, int>> size(unsigned long window);
    std::optional<std::pair<int, int>> min_size(unsigned long window);

private:
    std::string title_of(unsigned long window);
    unsigned long atom(const char* name);

    Display* display_ = nullptr;
};

}  // namespace tovra::e2e
