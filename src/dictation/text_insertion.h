#pragma once
// Text put at the cursor of the focused application through the clipboard
// and the paste keys that application takes (terminals have their own), and
// everything the clipboard held put back afterwards, every form of it.

#include <chrono>
#include <expected>
#include <stop_token>
#include <string>

#include "app_handle/app_handle.h"
#include "platform/clipboard.h"
#include "platform/keyboard.h"

namespace tovra::dictation {

inline constexpr std::string_view pasted_and_restored = "pasted_and_restored";
inline constexpr std::string_view pasted_no_original = "pasted_no_original";
inline constexpr std::string_view pasted_clipboard_changed = "pasted_clipboard_changed";
// The error of a paste that a stop request ended.
inline constexpr std::string_view paste_cancelled = "Paste cancelled";

// The waits of one paste: after writing the clipboard, between the key
// events, and before checking whether the clipboard still holds the text
// (the focused application fetches the paste in that time).
struct PasteTimings {
    std::chrono::milliseconds after_write{50};
    std::chrono::milliseconds between_keys{20};
    std::chrono::milliseconds before_check{800};
};

// "pasted_and_restored", "pasted_no_original" or "pasted_clipboard_changed";
// or an error text. Where the focused application pastes the primary
// selection, the text goes there too and the primary selection is put back
// like the clipboard. A stop request ends the waits early: the remaining key
// events are skipped (held modifiers are released), what the user had is
// put back where the selection still holds the pasted text, and the paste
// ends with "Paste cancelled". Pastes run one at a time in the process.
std::expected<std::string, std::string> paste_with_clipboard_restore(app::AppHandle app, std::string text,
                                                                     std::stop_token stop = {});

// The same with the clipboard and keyboard given.
std::expected<std::string, std::string> paste_with_clipboard_restore(platform::Clipboard& clipboard,
                                                                     platform::KeyboardFactory& keyboards,
                                                                     const std::string& text, std::stop_token stop,
                                                                     const PasteTimings& timings = {});

// One Return key press.
std::expected<void, std::string> simulate_enter_keystroke(app::AppHandle app);
std::expected<void, std::string> simulate_enter_keystroke(platform::KeyboardFactory& keyboards);

}  // namespace tovra::dictation
