#pragma once
// Synthetic keys through the XTest extension. The X server keeps the
// modifier state, so V pressed while Control is held arrives as Ctrl+V; the
// paste modifier is Left Control here and Shift is Left Shift.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/keyboard.h"

// Xlib's connection type, declared here so that this header does not pull in
// Xlib's macros.
struct _XDisplay;

namespace tovra::platform {

class X11Keyboard final : public KeyboardSimulator {
public:
    // Takes over an open connection whose server offers XTest.
    explicit X11Keyboard(_XDisplay* display);
    // Releases every key still held, then closes the connection.
    ~X11Keyboard() override;
    X11Keyboard(const X11Keyboard&) = delete;
    X11Keyboard& operator=(const X11Keyboard&) = delete;

    std::expected<void, std::string> press(Key key) override;
    std::expected<void, std::string> release(Key key) override;
    std::expected<void, std::string> click(Key key) override;

private:
    std::expected<void, std::string> send(Key key, bool down);

    _XDisplay* display_;
    // X key codes pressed here and not yet released, in press order.
    std::vector<unsigned> held_;
};

class X11KeyboardFactory final : public KeyboardFactory {
public:
    // No name: the display named by $DISPLAY.
    explicit X11KeyboardFactory(std::optional<std::string> display_name = std::nullopt);

    // Fails when the display cannot be opened or lacks XTest: on X11 that
    // is what stands for a process that may not send keys.
    std::expected<std::unique_ptr<KeyboardSimulator>, std::string> create() override;
    // Recognised by the focused window's WM_CLASS.
    PasteKeys paste_keys_for_focus() override;

private:
    std::optional<std::string> display_name_;
};

}  // namespace tovra::platform
