#pragma once
// Accelerator texts as the user interface writes them: modifiers and one key
// joined by '+', e.g. "CommandOrControl+Shift+D", "Alt+Space", "Control+F9".
// Names are case-insensitive. Command (and CommandOrControl) means Control
// here, Option means Alt, Meta means Super. "Ctrl++" and "Plus" name the '+'
// key.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovra::platform {

namespace accelerator_modifier {
inline constexpr std::uint8_t control = 1;
inline constexpr std::uint8_t shift = 2;
inline constexpr std::uint8_t alt = 4;
inline constexpr std::uint8_t alt_gr = 8;
inline constexpr std::uint8_t super = 16;
}  // namespace accelerator_modifier

struct Accelerator {
    // A set of accelerator_modifier bits.
    std::uint8_t modifiers = 0;
    // The key in one spelling, whatever the text wrote: an upper-case letter
    // ("D"), a digit, a punctuation character (";"), "F1"…"F24", one of
    // Space, Tab, Enter, Escape, Backspace, Delete, Insert, Home, End, PageUp,
    // PageDown, Up, Down, Left, Right, Plus, Capslock, Numlock, Scrolllock,
    // PrintScreen, VolumeUp, VolumeDown, VolumeMute, MediaNextTrack,
    // MediaPreviousTrack, MediaStop, MediaPlayPause, or a keypad key in lower
    // case: num0…num9, numdec, numadd, numsub, nummult, numdiv.
    std::string key;

    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// Fails with a text naming the fault: an empty text or part, an unknown
// modifier or key, no key, more than one key.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

// A system-wide grab of a key that types (a letter, Space, Shift+A) would
// take every press of it from the other applications, so a global shortcut
// must hold Control, Alt, AltGr or Super, or be a function key F1…F24 (with
// or without modifiers). Fails with "Shortcut \"{text}\" is not allowed: …".
std::expected<void, std::string> check_global_shortcut(std::string_view text, const Accelerator& accelerator);

}  // namespace tovra::platform
