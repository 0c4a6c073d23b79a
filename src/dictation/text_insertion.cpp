#include "dictation/text_insertion.h"

#include <array>
#include <condition_variable>
#include <format>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/logging/logging.h"

namespace tovra::dictation {
namespace {

constexpr std::string_view log_target = "tovra_lib";

using Clock = std::chrono::steady_clock;

// Stand-ins when the shell registered no clipboard or keyboard; they fail
// every operation the way a missing permission would.
class NoClipboard final : public platform::Clipboard {
public:
    std::expected<std::string, std::string> read_text() override {
        return std::unexpected(std::string("no clipboard is available"));
    }
    std::expected<void, std::string> write_text(const std::string&) override {
        return std::unexpected(std::string("no clipboard is available"));
    }
};

class NoKeyboards final : public platform::KeyboardFactory {
public:
    std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string> create() override {
        return std::unexpected(std::string("no keyboard simulation is available"));
    }
};

// Two pastes at once would interleave their clipboard writes and key events
// and could restore one paste's saved text over the other's transcript.
std::mutex& paste_lock() {
    static std::mutex lock;
    return lock;
}

// Characters as the user counts them: UTF-8 sequences, not bytes.
std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (const char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    return count;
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
    std::uint16_t key;
};

// Command-V, one key at a time.
constexpr std::array<KeyStep, 4> paste_keys{{
    {true, platform::key_command},
    {true, platform::key_v},
    {false, platform::key_v},
    {false, platform::key_command},
}};

// The end of a stopped paste: the user's text goes back only while the
// clipboard still holds what this paste put there.
std::expected<std::string, std::string> end_cancelled(platform::Clipboard& clipboard, const std::string& text,
                                                      const std::optional<std::string>& saved) {
    logging::log_info(log_target, "[Paste] paste cancelled");
    if (saved) {
        const auto now = clipboard.read_text();
        if (now && *now == text) {
            if (auto restored = clipboard.write_text(*saved); !restored)
                return std::unexpected(std::format("Failed to restore clipboard: {}", restored.error()));
            logging::log_info(log_target, "[Paste] original clipboard restored");
        }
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

    logging::log_info(log_target, "[Paste] starting clipboard sandwich for {} chars", char_count(text));
    std::optional<std::string> saved;
    if (auto original = clipboard.read_text()) saved = std::move(*original);
    logging::log_info(log_target, "[Paste] original clipboard saved ({} chars)", saved ? char_count(*saved) : 0);

    if (auto written = clipboard.write_text(text); !written)
        return std::unexpected(std::format("Failed to write to clipboard: {}", written.error()));

    if (!wait_unless_stopped(stop, timings.after_write)) return end_cancelled(clipboard, text, saved);

    auto keyboard = keyboards.create();
    if (!keyboard) return std::unexpected(keyboard.error());

    std::optional<std::string> failure;
    std::vector<std::uint16_t> held;
    bool paste_key_sent = false;
    bool stopped = false;
    for (std::size_t i = 0; i < paste_keys.size(); ++i) {
        if (i > 0 && !wait_unless_stopped(stop, timings.between_keys)) {
            stopped = true;
            break;
        }
        const auto [press, key] = paste_keys[i];
        // Every event is sent even after one failed; the first failure counts.
        auto sent = press ? (*keyboard)->press(key) : (*keyboard)->release(key);
        if (!sent && !failure) failure = std::move(sent.error());
        if (press) {
            held.push_back(key);
            if (key == platform::key_v) paste_key_sent = true;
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

    if (!saved) {
        logging::log_info(log_target, "[Paste] no original clipboard to restore");
        return std::string(pasted_no_original);
    }
    if (clipboard.read_text().value_or(std::string()) != text) {
        logging::log_info(log_target,
                          "[Paste] clipboard changed after paste — skipping restore to preserve user's copy");
        return std::string(pasted_clipboard_changed);
    }
    if (auto restored = clipboard.write_text(*saved); !restored)
        return std::unexpected(std::format("Failed to restore clipboard: {}", restored.error()));
    logging::log_info(log_target, "[Paste] original clipboard restored");
    return std::string(pasted_and_restored);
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
    auto clicked = (*keyboard)->click(platform::key_return);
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
