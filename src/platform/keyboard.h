#pragma once
// Synthetic key presses sent to whatever application has the focus. Keys are
// named by the virtual key codes below; a key pressed while a modifier is
// held arrives with that modifier (V while Command is held is Command-V).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tovra::platform {

inline constexpr std::uint16_t key_command = 0x37;
inline constexpr std::uint16_t key_v = 9;
inline constexpr std::uint16_t key_return = 0x24;
inline constexpr std::uint16_t key_shift = 0x38;
// The Help key, where Insert sits on other keyboards.
inline constexpr std::uint16_t key_insert = 0x72;

// The keys that make the focused application paste.
enum class PasteKeys {
    command_v,        // the standard paste
    command_shift_v,  // terminal emulators, where Command-V types a control character
    shift_insert,     // the xterm family: pastes the primary selection, not the clipboard
};

class KeyboardSimulator {
public:
    // Releases every key still held.
    virtual ~KeyboardSimulator() = default;
    virtual std::expected<void, std::string> press(std::uint16_t key) = 0;
    virtual std::expected<void, std::string> release(std::uint16_t key) = 0;
    // Press then release.
    virtual std::expected<void, std::string> click(std::uint16_t key) = 0;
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
