#include "dictation/text_insertion.h"

#include <condition_variable>
#include <format>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "support/logging/logging.h"
#include "support/utf8.h"

namespace tovra::dictation {
namespace {

constexpr std::string_view log_target = "tovra_lib";

using Clock = std::chrono::steady_clock;

using platform::Selection;
using platform::SelectionContents;

// Stand-ins when the shell registered no clipboard or keyboard; they fail
// every operation the way a missing permission would.
class NoClipboard final : public platform::Clipboard {
public:
    std::expected<std::string, std::string> read_text(Selection) override { return unavailable(); }
    std::expected<void, std::string> write_text(Selection, const std::string&) override { return unavailable(); }
    std::expected<SelectionContents, std::string> save(Selection) override { return unavailable(); }
    std::expected<void, std::string> restore(Selection, const SelectionContents&) override { return unavailable(); }

private:
    static std::unexpected<std::string> unavailable() { return std::unexpected(std::string("no clipboard is available")); }
};

class NoKeyboards final : public platform::KeyboardFactory {
public:
    std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string> create() override {
        return std::unexpected(std::string("no keyboard simulation is available"));
    }
    platform::PasteKeys paste_keys_for_focus() override { return platform::PasteKeys::modifier_v; }
};

// Two pastes at once would interleave their clipboard writes and key events
// and could restore one paste's saved text over the other's transcript.
std::mutex& paste_lock() {
    static std::mutex lock;
    return lock;
}

// Waits for the time unless a stop is requested first; false when stopped.
bool wait_unless_stopped(const std::stop_token& stop, std::chrono::milliseconds time) {
    if (stop.stop_requested()) return false;
    if (time <= std::chrono::milliseconds::zero()) return true;
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    woken.wait_for(lock, stop, time, [] { return false; });
    return !stop.stop_requested();
}

struct KeyStep {
    bool press;
    platform::Key key;
};

// The chord one key at a time: modifiers down, the key down and up,
// modifiers up in reverse. The key is the one that makes the paste happen.
struct Chord {
    std::vector<platform::Key> modifiers;
    platform::Key key;

    std::vector<KeyStep> steps() const {
        std::vector<KeyStep> steps;
        for (const auto modifier : modifiers) steps.push_back({true, modifier});
        steps.push_back({true, key});
        steps.push_back({false, key});
        for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
            steps.push_back({false, *modifier});
        return steps;
    }
};

Chord chord_for(platform::PasteKeys keys) {
    using platform::Key;
    switch (keys) {
        case platform::PasteKeys::modifier_shift_v: return {{Key::paste_modifier, Key::shift}, Key::v};
        case platform::PasteKeys::shift_insert: return {{Key::shift}, Key::insert};
        case platform::PasteKeys::modifier_v: break;
    }
    return {{Key::paste_modifier}, Key::v};
}

// What one selection held before the paste; nothing when it held nothing
// or could not be read.
struct Saved {
    Selection selection;
    std::optional<SelectionContents> contents;
};

std::optional<SelectionContents> save(platform::Clipboard& clipboard, Selection selection) {
    auto saved = clipboard.save(selection);
    if (!saved || saved->items.empty()) return std::nullopt;
    return std::move(*saved);
}

enum class Restore { nothing_saved, changed, restored };

// Puts the saved forms back unless the selection no longer holds the
// pasted text (someone copied something meanwhile).
std::expected<Restore, std::string> restore_unless_changed(platform::Clipboard& clipboard, const Saved& saved,
                                                           const std::string& text) {
    if (!saved.contents) return Restore::nothing_saved;
    if (clipboard.read_text(saved.selection).value_or(std::string()) != text) return Restore::changed;
    if (auto restored = clipboard.restore(saved.selection, *saved.contents); !restored)
        return std::unexpected(std::format("Failed to restore clipboard: {}", restored.error()));
    return Restore::restored;
}

// The end of a stopped paste: what the user had goes back only where the
// selection still holds what this paste put there.
std::expected<std::string, std::string> end_cancelled(platform::Clipboard& clipboard, const std::string& text,
                                                      const std::vector<Saved>& saved) {
    logging::log_info(log_target, "[Paste] paste cancelled");
    for (const Saved& selection : saved) {
        const auto restored = restore_unless_changed(clipboard, selection, text);
        if (!restored) return std::unexpected(restored.error());
        if (*restored == Restore::restored && selection.selection == Selection::clipboard)
            logging::log_info(log_target, "[Paste] original clipboard restored");
    }
    return std::unexpected(std::string(paste_cancelled));
}

}  // namespace

std::expected<std::string, std::string> paste_with_clipboard_restore(platform::Clipboard& clipboard,
                                                                     platform::KeyboardFactory& keyboards,
                                                                     const std::string& text, std::stop_token stop,
                                                                     const PasteTimings& timings) {
    std::lock_guard one_at_a_time(paste_lock());
    // Cancelled while another paste ran: nothing has been touched yet.
    if (stop.stop_requested()) return std::unexpected(std::string(paste_cancelled));

    logging::log_info(log_target, "[Paste] starting clipboard sandwich for {} chars", utf8_char_count(text));
    const platform::PasteKeys keys = keyboards.paste_keys_for_focus();
    // The xterm family pastes the primary selection, so the text goes there
    // as well, and what was there comes back the same way.
    std::vector<Saved> saved{{Selection::clipboard, save(clipboard, Selection::clipboard)}};
    if (keys == platform::PasteKeys::shift_insert)
        saved.push_back({Selection::primary, save(clipboard, Selection::primary)});
    const std::optional<SelectionContents>& original = saved.front().contents;
    logging::log_info(log_target, "[Paste] original clipboard saved ({} chars)",
                      original && original->text ? utf8_char_count(*original->text) : 0);

    for (const Saved& selection : saved)
        if (auto written = clipboard.write_text(selection.selection, text); !written)
            return std::unexpected(std::format("Failed to write to clipboard: {}", written.error()));

    if (!wait_unless_stopped(stop, timings.after_write)) return end_cancelled(clipboard, text, saved);

    auto keyboard = keyboards.create();
    if (!keyboard) return std::unexpected(keyboard.error());

    const Chord chord = chord_for(keys);
    const std::vector<KeyStep> steps = chord.steps();
    std::optional<std::string> failure;
    std::vector<platform::Key> held;
    bool paste_key_sent = false;
    bool stopped = false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (i > 0 && !wait_unless_stopped(stop, timings.between_keys)) {
            stopped = true;
            break;
        }
        const auto [press, key] = steps[i];
        // Every event is sent even after one failed; the first failure counts.
        auto sent = press ? (*keyboard)->press(key) : (*keyboard)->release(key);
        if (!sent && !failure) failure = std::move(sent.error());
        if (press) {
            held.push_back(key);
            if (key == chord.key) paste_key_sent = true;
        } else {
            std::erase(held, key);
        }
    }
    if (stopped) {
        // Leave no key down in the focused application.
        for (auto key = held.rbegin(); key != held.rend(); ++key) (void)(*keyboard)->release(*key);
    }
    keyboard->reset();

    if (failure) {
        logging::log_warn(log_target, "[Paste] paste simulation failed: {} — transcript left on clipboard", *failure);
        return std::unexpected(std::format("Paste simulation failed: {}", *failure));
    }

    // The focused application fetches the paste within this time; the
    // clipboard must keep the text until then, even when the paste is stopped.
    const auto fetched_by = Clock::now() + timings.before_check;
    if (stopped || !wait_unless_stopped(stop, timings.before_check)) {
        if (paste_key_sent) std::this_thread::sleep_until(fetched_by);
        return end_cancelled(clipboard, text, saved);
    }
    logging::log_info(log_target, "[Paste] paste simulation complete");

    std::expected<std::string, std::string> result;
    const auto restored = restore_unless_changed(clipboard, saved.front(), text);
    if (!restored) {
        result = std::unexpected(restored.error());
    } else if (*restored == Restore::nothing_saved) {
        logging::log_info(log_target, "[Paste] no original clipboard to restore");
        result = std::string(pasted_no_original);
    } else if (*restored == Restore::changed) {
        logging::log_info(log_target,
                          "[Paste] clipboard changed after paste — skipping restore to preserve user's copy");
        result = std::string(pasted_clipboard_changed);
    } else {
        logging::log_info(log_target, "[Paste] original clipboard restored");
        result = std::string(pasted_and_restored);
    }
    // The primary selection follows the same rule; the result tells of the
    // clipboard, unless putting the primary selection back failed.
    for (std::size_t i = 1; i < saved.size(); ++i)
        if (auto other = restore_unless_changed(clipboard, saved[i], text); !other && result)
            result = std::unexpected(other.error());
    return result;
}

std::expected<std::string, std::string> paste_with_clipboard_restore(app::AppHandle app, std::string text,
                                                                     std::stop_token stop) {
    NoClipboard no_clipboard;
    NoKeyboards no_keyboards;
    const auto clipboard = app.try_state<platform::Clipboard>();
    const auto keyboards = app.try_state<platform::KeyboardFactory>();
    return paste_with_clipboard_restore(clipboard ? *clipboard : no_clipboard, keyboards ? *keyboards : no_keyboards,
                                        text, std::move(stop));
}

std::expected<void, std::string> simulate_enter_keystroke(platform::KeyboardFactory& keyboards) {
    auto keyboard = keyboards.create();
    if (!keyboard) return std::unexpected(keyboard.error());
    auto clicked = (*keyboard)->click(platform::Key::return_key);
    keyboard->reset();
    if (!clicked) return std::unexpected(std::format("Failed to simulate Enter key: {}", clicked.error()));
    return {};
}

std::expected<void, std::string> simulate_enter_keystroke(app::AppHandle app) {
    NoKeyboards no_keyboards;
    const auto keyboards = app.try_state<platform::KeyboardFactory>();
    return simulate_enter_keystroke(keyboards ? *keyboards : no_keyboards);
}

}  // namespace tovra::dictation
