#pragma once
// Keys pressed as a user would, through the XTest extension of a display:
// the X server sends them to whichever window has the keyboard focus, or to
// a client that grabbed them.

#include <chrono>
#include <string>
#include <vector>

using Display = struct _XDisplay;

namespace tovra::e2e {

class Keys {
public:
    explicit Keys(const std::string& display);
    ~Keys();
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    // A key by its X key symbol name ("Control_R", "F8", "a"). The server
    // processes the event `delay` after the ones before it, so a press and a
    // delayed release keep their distance however this process is scheduled.
    void send(const char* key, bool down, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    void press(const char* key) { send(key, true); }
    void release(const char* key) { send(key, false); }

    // Presses the keys in order and releases them in reverse.
    void chord(const std::vector<const char*>& keys);

    // Types printable ASCII text, with Shift where the keyboard needs it.
    void type(const std::string& text);

private:
    Display* display_;
};

}  // namespace tovra::e2e
