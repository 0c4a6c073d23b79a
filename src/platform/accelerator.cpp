/*
 * Turns accelerator text into a modifier bit set plus one key in a fixed spelling, and decides
 * whether the result may serve as a global shortcut. Text is split at '+', each part is trimmed
 * and looked up first as a modifier and then as a key, and the first part that fits neither ends
 * the parse with an error quoting the whole text. The shortcut check is a separate step that
 * relies on the key spellings the parser produces, so the two must change together. Nothing here
 * keeps state between calls.
 */
#include "platform/accelerator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <format>
#include <optional>
#include <utility>
#include <vector>

namespace tovra::platform {
namespace {

// Folds ASCII letters alone, independent of the locale; other bytes pass through unchanged. The
// spellings in the lookup tables must therefore be lower case to be found.
std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// Returns a view into the argument, so the caller's text must outlive it. Once a non-blank
// character is found, the backward search cannot fail, which keeps the length valid.
std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Several spellings share one bit, so "Cmd+D" and "Ctrl+D" parse to equal accelerators.
std::optional<std::uint8_t> modifier_named(std::string_view name) {
    namespace m = accelerator_modifier;
    static constexpr std::array<std::pair<std::string_view, std::uint8_t>, 12> names{{
        {"command", m::control},
        {"cmd", m::control},
        {"control", m::control},
        {"ctrl", m::control},
        {"commandorcontrol", m::control},
        {"cmdorctrl", m::control},
        {"alt", m::alt},
        {"option", m::alt},
        {"altgr", m::alt_gr},
        {"shift", m::shift},
        {"super", m::super},
        {"meta", m::super},
    }};
    const std::string wanted = lower(name);
    for (const auto& [spelling, bit] : names)
        if (spelling == wanted) return bit;
    return std::nullopt;
}

// Gives each key one spelling however it was written, so that accelerators can be compared:
// "return" and "ENTER" both become "Enter".
std::optional<std::string> key_named(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 34> names{{
        {"space", "Space"},
        {"tab", "Tab"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "Backspace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "PageUp"},
        {"pagedown", "PageDown"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"plus", "Plus"},
        {"capslock", "Capslock"},
        {"numlock", "Numlock"},
        {"scrolllock", "Scrolllock"},
        {"printscreen", "PrintScreen"},
        {"volumeup", "VolumeUp"},
        {"volumedown", "VolumeDown"},
        {"volumemute", "VolumeMute"},
        {"medianexttrack", "MediaNextTrack"},
        {"mediaprevioustrack", "MediaPreviousTrack"},
        {"mediastop", "MediaStop"},
        {"mediaplaypause", "MediaPlayPause"},
        {"numdec", "numdec"},
        {"numadd", "numadd"},
        {"numsub", "numsub"},
        {"nummult", "nummult"},
        {"numdiv", "numdiv"},
    }};
    // Single characters are settled here, before the table. A blank never arrives because the
    // parser trims each part, so the space bar has to be written "Space".
    if (name.size() == 1) {
        const char c = name[0];
        if (c == '+') return "Plus";
        if (c >= 'a' && c <= 'z') return std::string(1, static_cast<char>(c - 'a' + 'A'));
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return std::string(1, c);
        // Printable ASCII punctuation.
        if (c > ' ' && c < 0x7f) return std::string(1, c);
        return std::nullopt;
    }
    const std::string wanted = lower(name);
    for (const auto& [spelling, canonical] : names)
        if (spelling == wanted) return std::string(canonical);
    // The keypad's digits.
    if (wanted.size() == 4 && wanted.starts_with("num") && wanted[3] >= '0' && wanted[3] <= '9') return wanted;
    // F1 to F24, written without leading zeros.
    if (wanted.size() <= 3 && wanted[0] == 'f' && wanted[1] >= '1' && wanted[1] <= '9') {
        int number = 0;
        // The end check refuses trailing characters: "f1a" reads 1 but stops before the 'a'. "f25"
        // is read whole and then fails the limit.
        const auto [end, error] = std::from_chars(wanted.data() + 1, wanted.data() + wanted.size(), number);
        if (error == std::errc{} && end == wanted.data() + wanted.size() && number <= 24)
            return std::format("F{}", number);
    }
    return std::nullopt;
}

// Splits at '+'; a '+' standing where a part begins and followed by the end
// or by another '+' is the '+' key itself ("Ctrl++", "+").
std::vector<std::string_view> split_parts(std::string_view text) {
    // "Ctrl++" gives "Ctrl" and "+", while "Ctrl+" gives "Ctrl" and an empty part, which the
    // parser rejects. The parts are views into the text.
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    for (;;) {
        if (at < text.size() && text[at] == '+' && (at + 1 == text.size() || text[at + 1] == '+')) {
            parts.push_back(text.substr(at, 1));
            at += 2;  // the key and the separator after it
            // Past the end means the '+' key was the last character. Exactly at the end means a
            // separator followed it with nothing behind, as in "++", so an empty part is added to
            // make the parser fail.
            if (at > text.size()) break;
            if (at == text.size()) {
                parts.push_back({});
                break;
            }
            continue;
        }
        const auto plus = text.find('+', at);
        if (plus == std::string_view::npos) {
            parts.push_back(text.substr(at));
            break;
        }
        parts.push_back(text.substr(at, plus - at));
        at = plus + 1;
    }
    return parts;
}

}  // namespace

std::expected<Accelerator, std::string> parse_accelerator(std::string_view text) {
    // Without this test, empty text would split into one empty part and be reported as such.
    if (trim(text).empty()) return std::unexpected(std::string("Accelerator is empty"));
    const auto parts = split_parts(text);
    Accelerator accelerator;
    std::optional<std::string> key;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string_view part = trim(parts[i]);
        if (part.empty()) return std::unexpected(std::format("Accelerator \"{}\" has an empty part", text));
        if (const auto modifier = modifier_named(part)) {
            // Repeated modifiers merge, and their order does not matter: "Ctrl+Shift+Ctrl+D" gives
            // 1 | 2 = 3.
            accelerator.modifiers |= *modifier;
            continue;
        }
        auto named = key_named(part);
        if (!named) {
            // Only the last part is meant as the key; an unknown name before it
            // was meant as a modifier.
            if (i + 1 < parts.size())
                return std::unexpected(std::format("Unknown modifier \"{}\" in accelerator \"{}\"", part, text));
            return std::unexpected(std::format("Unknown key \"{}\" in accelerator \"{}\"", part, text));
        }
        // Repeating the same key counts too, so "A+A" is refused.
        if (key) return std::unexpected(std::format("Accelerator \"{}\" has more than one key", text));
        key = std::move(named);
    }
    // Reached when all parts were modifiers, as in "Ctrl+Shift".
    if (!key) return std::unexpected(std::format("Accelerator \"{}\" has no key", text));
    accelerator.key = std::move(*key);
    return accelerator;
}

std::expected<void, std::string> check_global_shortcut(std::string_view text, const Accelerator& accelerator) {
    namespace m = accelerator_modifier;
    // Shift is left out because it still types: "Shift+A" has modifiers 2, which shares no bit
    // with this mask, and is refused. "Shift+F5" passes through the function key test instead.
    constexpr std::uint8_t holding = m::control | m::alt | m::alt_gr | m::super;
    // parse_accelerator spells the function keys "F1"…"F24", and no other key
    // name starts with an upper-case F and a digit.
    const bool function_key = accelerator.key.size() >= 2 && accelerator.key[0] == 'F' && accelerator.key[1] >= '1' &&
                              accelerator.key[1] <= '9';
    if ((accelerator.modifiers & holding) != 0 || function_key) return {};
    return std::unexpected(std::format(
        "Shortcut \"{}\" is not allowed: a global shortcut needs Control, Alt, AltGr or Super, or a function key "
        "(F1 to F24), so that it cannot take keys typed in other applications",
        text));
}

}  // namespace tovra::platform
