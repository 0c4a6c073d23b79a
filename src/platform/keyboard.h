#pragma once
// Synthetic key presses sent to whatever application has the focus. Keys are
// named by what they do here; each backend maps them to its own keys. A key
// pressed while a modifier is held arrives with that modifier (V while the
// paste modifier is held is the standard paste).

#include <expected>
#include <memory>
#include <string>

namespace tovra::platform {

enum class Key {
    paste_modifier,  // held with V for the standard paste
    shift,
    v,
    return_key,
    insert,
};

// The keys that make the focused application paste.
enum class PasteKeys {
    modifier_v,        // the standard paste
    modifier_shift_v,  // terminal emulators, where the standard paste types a control character
    shift_insert,      // the xterm family: pastes the primary selection, not the clipboard
};

class KeyboardSimulator {
public:
    // Releases every key still held.
    virtual ~KeyboardSimulator() = default;
    virtual std::expected<void, std::string> press(Key key) = 0;
    virtual std::expected<void, std::string> release(Key key) = 0;
    // Press then release.
    virtual std::expected<void, std::string> click(Key key) = 0;
};

class KeyboardFactory {
public:
    virtual ~KeyboardFactory() = default;
    // A keyboard ready to send keys; fails with the backend's own text when
    // the system does not let this process send keys.
    virtual std::expected<std::unique_ptr<KeyboardSimulator>, std::string> create() = 0;
    // The paste keys of the application that has the keyboard focus now;
    // the standard ones when it cannot be told.
    virtual PasteKeys paste_keys_for_focus() = 0;
};

}  // namespace tovra::platform
