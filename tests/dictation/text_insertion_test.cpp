// Pasting through the clipboard and synthetic keys, with the fakes of both:
// the order of clipboard and key events, the three results, the failures,
// the logged counts, a stop in the middle, two pastes at once, forms other
// than text put back, and the paste keys of terminals.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app_handle.h"
#include "dictation/text_insertion.h"
#include "platform/fake/fake_clipboard.h"
#include "platform/fake/fake_keyboard.h"
#include "services/services_test_support.h"
#include "shell/fake_host.h"

namespace tovra::dictation {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// With the three waits at zero, the tests get their exact moments from the journal hook and not
// from timing.
constexpr PasteTimings no_waits{std::chrono::milliseconds(0), std::chrono::milliseconds(0),
                                std::chrono::milliseconds(0)};

// One journal for both fakes ("clip:..." and "key:..."), and a hook that
// runs after each entry.
class PasteFixture : public ::testing::Test {
protected:
    // The observers see what the code under test does. A user_copies call leaves no entry, so
    // tests can prepare or disturb the clipboard without changing the expected journal.
    void SetUp() override {
        clipboard.set_observer([this](const std::string& op) { note("clip:" + op); });
        keyboards.set_observer([this](const std::string& entry) { note("key:" + entry); });
    }

    // Runs inside the fake's operation, on the thread that pastes. Whatever the hook does has
    // therefore happened before the paste takes its next step.
    void note(const std::string& entry) {
        std::function<void(const std::string&)> hook;
        {
            std::lock_guard lock(mutex);
            journal.push_back(entry);
            // The hook is copied under the lock and called after it is released. The mutex is not
            // recursive, so a hook that called entries() or caused another entry on this thread
            // would otherwise block itself.
            hook = after;
        }
        if (hook) hook(entry);
    }

    std::vector<std::string> entries() {
        std::lock_guard lock(mutex);
        return journal;
    }

    // The default token has no stop source behind it, so such a paste cannot be cancelled.
    std::expected<std::string, std::string> paste(const std::string& text, std::stop_token stop = {}) {
        return paste_with_clipboard_restore(clipboard, keyboards, text, std::move(stop), no_waits);
    }

    platform::FakeClipboard clipboard;
    platform::FakeKeyboardFactory keyboards;
    std::mutex mutex;
    std::vector<std::string> journal;
    // Tests assign this without the lock, so it has to be set while no paste is running. The hooks
    // also refer to locals of the test body, so no paste may outlast that body.
    std::function<void(const std::string&)> after;
};

// The standard chord, with the keys released in the reverse order of their pressing. The closing
// "key:drop" comes before the clipboard is read again, which makes it the moment tests use for
// "right after the key events".
const std::vector<std::string> key_events = {"key:create",    "key:press paste_modifier",   "key:press v",
                                             "key:release v", "key:release paste_modifier", "key:drop"};

// The head is taken by value and extended, so the shared lists such as key_events stay as they
// are.
std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& middle,
                                const std::vector<std::string>& tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

struct OutcomeCase {
    std::string name;
    // Without a value the clipboard starts with no text, which is not the same as an empty string.
    std::optional<std::string> before;
    std::string text;
    std::optional<std::string> user_copy;  // copied by the user right after the key events
    std::string result;
    // What the clipboard holds once the paste has returned.
    std::optional<std::string> after;
    std::vector<std::string> tail;  // clipboard operations after the key events
};

// GoogleTest finds this through the namespace of the argument, so it must stay beside the type.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

class PasteOutcomes : public PasteFixture, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(PasteOutcomes, OrderOfEventsResultAndClipboard) {
    const auto& c = GetParam();
    // Sets the clipboard even when there is no earlier text, so every case starts from its own
    // stated contents.
    clipboard.user_copies(c.before);
    if (c.user_copy)
        after = [&](const std::string& entry) {
            // This falls between the last key event and the read that decides about restoring, so
            // that read finds the user's copy.
            if (entry == "key:drop") clipboard.user_copies(c.user_copy);
        };

    const auto result = paste(c.text);

    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.result);
    EXPECT_EQ(clipboard.contents(), c.after);
    EXPECT_THAT(entries(), ElementsAreArray(joined({"clip:save", "clip:write " + c.text}, key_events, c.tail)));
}

// The decision rests on what the clipboard holds after the keys. Still "hello" means nobody
// touched it, and "earlier" is put back; "copied meanwhile" differs, so the read is not followed
// by a restore. With nothing saved there is no read at all and "hello" stays. An empty text is no
// special case and goes through the full chord.
INSTANTIATE_TEST_SUITE_P(
    Results, PasteOutcomes,
    ::testing::Values(
        OutcomeCase{"restored", "earlier", "hello", std::nullopt, "pasted_and_restored", "earlier",
                    {"clip:read", "clip:restore"}},
        OutcomeCase{"no_text_before", std::nullopt, "hello", std::nullopt, "pasted_no_original", "hello", {}},
        OutcomeCase{"user_copied", "earlier", "hello", "copied meanwhile", "pasted_clipboard_changed",
                    "copied meanwhile", {"clip:read"}},
        OutcomeCase{"same_text_as_before", "same", "same", std::nullopt, "pasted_and_restored", "same",
                    {"clip:read", "clip:restore"}},
        OutcomeCase{"empty_text", "earlier", "", std::nullopt, "pasted_and_restored", "earlier",
                    {"clip:read", "clip:restore"}}),
    [](const auto& param_info) { return param_info.param.name; });

TEST_F(PasteFixture, UnreadableClipboardCountsAsNoText) {
    clipboard.user_copies("earlier");
    // The paste goes on as if nothing had been there, so "earlier" is lost and the pasted text
    // remains.
    clipboard.fail_reads("not text");
    EXPECT_EQ(paste("hello"), std::string("pasted_no_original"));
    EXPECT_EQ(clipboard.contents(), "hello");
}

TEST_F(PasteFixture, ClipboardWriteFailureEndsBeforeAnyKey) {
    clipboard.user_copies("earlier");
    // Writes are counted from 1, and the first is the text to paste. The refused write still
    // appears in the journal but leaves the old contents, so there is nothing to restore.
    clipboard.fail_write(1, "owner refused");
    EXPECT_EQ(paste("hello"), std::unexpected(std::string("Failed to write to clipboard: owner refused")));
    EXPECT_THAT(entries(), ElementsAre("clip:save", "clip:write hello"));
    EXPECT_EQ(clipboard.contents(), "earlier");
}

TEST_F(PasteFixture, KeyboardCreationFailureLeavesTheTextOnTheClipboard) {
    clipboard.user_copies("earlier");
    keyboards.fail_creation("cannot send keys to this display");
    EXPECT_EQ(paste("hello"), std::unexpected(std::string("cannot send keys to this display")));
    // The keyboard is created after the text is written. When that fails there is no read and no
    // restore, so the transcript is not lost.
    EXPECT_THAT(entries(), ElementsAre("clip:save", "clip:write hello", "key:create"));
    EXPECT_EQ(clipboard.contents(), "hello");
}

TEST_F(PasteFixture, FailedKeyEventStillSendsAllFourAndReportsTheFirstFailure) {
    services::testing::LogCapture log;
    clipboard.user_copies("earlier");
    // Two of the four events fail. Going on after the first means the modifier's release is still
    // attempted, and the later "Command refused" does not replace "V refused" in the result.
    keyboards.fail_event("press v", "V refused");
    keyboards.fail_event("release paste_modifier", "Command refused");

    EXPECT_EQ(paste("hello"), std::unexpected(std::string("Paste simulation failed: V refused")));

    // The failed events are in the journal too: all four were sent.
    EXPECT_THAT(entries(), ElementsAreArray(joined({"clip:save", "clip:write hello"}, key_events, {})));
    EXPECT_EQ(clipboard.contents(), "hello");
    EXPECT_THAT(log.text(), HasSubstr("[WARN] [Paste] paste simulation failed: V refused — transcript left on clipboard"));
}

TEST_F(PasteFixture, RestoreFailureIsReportedAfterThePaste) {
    clipboard.user_copies("earlier");
    // Write 1 puts "hello" on the clipboard and write 2 is the restore. The keys were already sent
    // by then, so the caller gets an error although the paste took place.
    clipboard.fail_write(2, "owner gone");
    EXPECT_EQ(paste("hello"), std::unexpected(std::string("Failed to restore clipboard: owner gone")));
    EXPECT_THAT(entries(), ElementsAreArray(joined({"clip:save", "clip:write hello"}, key_events,
                                                   {"clip:read", "clip:restore"})));
}

TEST_F(PasteFixture, LogsCountCharactersNotBytes) {
    services::testing::LogCapture log;
    clipboard.user_copies("ab");
    ASSERT_TRUE(paste("\u0928\u092E\u0938"));  // three Devanagari letters, nine bytes
    // Both counts are in characters: 3 for the nine bytes pasted and 2 for "ab". messages() gives
    // the bare texts, while text() also carries target and level.
    EXPECT_THAT(log.messages(), ElementsAre("[Paste] starting clipboard sandwich for 3 chars",
                                            "[Paste] original clipboard saved (2 chars)",
                                            "[Paste] paste simulation complete", "[Paste] original clipboard restored"));
    EXPECT_THAT(log.text(), HasSubstr("[tovra_lib][INFO] [Paste] starting"));
}

TEST_F(PasteFixture, OtherResultsLogTheirReason) {
    services::testing::LogCapture log;
    // Nothing was copied before, hence "0 chars" and no original to restore. The hook is not set
    // yet, so it affects the second paste alone.
    ASSERT_TRUE(paste("x"));
    // Replaces the "x" that the first paste left behind. Its six letters are the "6 chars" in the
    // second half of the log.
    clipboard.user_copies("before");
    after = [&](const std::string& entry) {
        if (entry == "key:drop") clipboard.user_copies("mine");
    };
    ASSERT_TRUE(paste("y"));
    EXPECT_THAT(log.messages(),
                ElementsAre("[Paste] starting clipboard sandwich for 1 chars", "[Paste] original clipboard saved (0 chars)",
                            "[Paste] paste simulation complete", "[Paste] no original clipboard to restore",
                            "[Paste] starting clipboard sandwich for 1 chars", "[Paste] original clipboard saved (6 chars)",
                            "[Paste] paste simulation complete",
                            "[Paste] clipboard changed after paste — skipping restore to preserve user's copy"));
}

struct CancelCase {
    std::string name;
    std::string stop_at;  // the journal entry after which the stop is requested
    bool user_copies;     // the user copies something at the same moment
    // The whole journal from the first save on, including the clean-up after the stop.
    std::vector<std::string> journal;
    std::optional<std::string> after;
};

void PrintTo(const CancelCase& c, std::ostream* out) { *out << c.name; }

class PasteCancel : public PasteFixture, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(PasteCancel, StopSkipsTheRestAndPutsTheUsersTextBack) {
    const auto& c = GetParam();
    std::stop_source stop;
    clipboard.user_copies("earlier");
    // The stop is requested while the named operation is still in progress, so the paste can
    // notice it at its next check. The user's copy, where there is one, also lands before the
    // paste goes on.
    after = [&](const std::string& entry) {
        if (entry != c.stop_at) return;
        stop.request_stop();
        if (c.user_copies) clipboard.user_copies("copied meanwhile");
    };

    // The answer is the same at each of these moments, even where the keys were already sent and
    // the clipboard was restored.
    EXPECT_EQ(paste("hello", stop.get_token()), std::unexpected(std::string("Paste cancelled")));
    EXPECT_THAT(entries(), ElementsAreArray(c.journal));
    EXPECT_EQ(clipboard.contents(), c.after);
}

// A stop cuts short what has not begun and undoes what has. Before any key, no keyboard is
// created. With the modifier held, v is not pressed but the modifier is released. Once v is down,
// both keys are released. A stop at "key:drop" leaves the normal journal, and just the result
// differs. The rule about the user's own copy still holds: the last case reads "copied meanwhile"
// and does not restore.
INSTANTIATE_TEST_SUITE_P(
    Moments, PasteCancel,
    ::testing::Values(
        CancelCase{"before_any_key",
                   "clip:write hello",
                   false,
                   {"clip:save", "clip:write hello", "clip:read", "clip:restore"},
                   "earlier"},
        CancelCase{"command_held",
                   "key:press paste_modifier",
                   false,
                   {"clip:save", "clip:write hello", "key:create", "key:press paste_modifier", "key:release paste_modifier", "key:drop",
                    "clip:read", "clip:restore"},
                   "earlier"},
        CancelCase{"after_paste_key",
                   "key:press v",
                   false,
                   {"clip:save", "clip:write hello", "key:create", "key:press paste_modifier", "key:press v",
                    "key:release v", "key:release paste_modifier", "key:drop", "clip:read", "clip:restore"},
                   "earlier"},
        CancelCase{"during_final_wait",
                   "key:drop",
                   false,
                   joined({"clip:save", "clip:write hello"}, key_events, {"clip:read", "clip:restore"}),
                   "earlier"},
        CancelCase{"user_copied_meanwhile",
                   "key:press v",
                   true,
                   {"clip:save", "clip:write hello", "key:create", "key:press paste_modifier", "key:press v",
                    "key:release v", "key:release paste_modifier", "key:drop", "clip:read"},
                   "copied meanwhile"}),
    [](const auto& param_info) { return param_info.param.name; });

// An image with its HTML, and no text form at all.
const platform::SelectionContents picture{
    .items = {{.target = "image/png", .type = "image/png", .format = 8, .data = std::string("\x89PNG\0\x01", 7)},
              {.target = "text/html", .type = "text/html", .format = 8, .data = "<img src=x>"}},
    .text = std::nullopt};

TEST_F(PasteFixture, EveryFormTheClipboardHeldIsPutBack) {
    services::testing::LogCapture log;
    clipboard.user_copies(picture);
    // A clipboard without text but with other forms still counts as an original, so the result is
    // not "pasted_no_original". The logged count is 0 all the same, because it covers text alone.
    EXPECT_EQ(paste("hello"), std::string("pasted_and_restored"));
    EXPECT_EQ(clipboard.forms(), picture);
    EXPECT_THAT(log.messages(), ElementsAre("[Paste] starting clipboard sandwich for 5 chars",
                                            "[Paste] original clipboard saved (0 chars)",
                                            "[Paste] paste simulation complete", "[Paste] original clipboard restored"));

    // Rich text with a plain form: the logged count is the plain text's.
    platform::SelectionContents rich = picture;
    // The word has five characters but seven bytes in UTF-8, and the log must say 5.
    rich.items.push_back({.target = "UTF8_STRING", .type = "UTF8_STRING", .format = 8, .data = "Grüße"});
    rich.text = "Grüße";
    clipboard.user_copies(rich);
    EXPECT_EQ(paste("hello"), std::string("pasted_and_restored"));
    EXPECT_EQ(clipboard.forms(), rich);
    // The capture still holds the messages of the first paste, so this looks for one line instead
    // of comparing the whole list.
    EXPECT_THAT(log.messages(), ::testing::Contains("[Paste] original clipboard saved (5 chars)"));
}

struct KeysCase {
    std::string name;
    platform::PasteKeys keys;
    std::vector<std::string> journal;
};

void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }

class PasteKeysOfTheFocus : public PasteFixture, public ::testing::WithParamInterface<KeysCase> {};

// Only the xterm family, which pastes the primary selection, gets the text
// there too; the primary selection comes back like the clipboard.
TEST_P(PasteKeysOfTheFocus, ChordAndSelections) {
    const auto& c = GetParam();
    // The keyboard side decides which chord is used; the paste call is the same in each case.
    keyboards.set_paste_keys(c.keys);
    clipboard.user_copies("earlier");
    // The primary selection is filled in every case. Where the chord does not use it, the last
    // check shows it was left alone; for the xterm family it shows that an image comes back too.
    clipboard.user_copies(picture, platform::Selection::primary);

    EXPECT_EQ(paste("hello"), std::string("pasted_and_restored"));
    EXPECT_THAT(entries(), ElementsAreArray(c.journal));
    EXPECT_EQ(clipboard.contents(), "earlier");
    EXPECT_EQ(clipboard.forms(platform::Selection::primary), picture);
}

// The terminal chord puts shift between the modifier and v and releases in reverse order. For the
// xterm family both selections are saved before either is written, and both are written before the
// keyboard is created. Afterwards the clipboard is read and restored first, then the primary
// selection.
INSTANTIATE_TEST_SUITE_P(
    Terminals, PasteKeysOfTheFocus,
    ::testing::Values(
        KeysCase{"standard", platform::PasteKeys::modifier_v,
                 joined({"clip:save", "clip:write hello"}, key_events, {"clip:read", "clip:restore"})},
        KeysCase{"terminal",
                 platform::PasteKeys::modifier_shift_v,
                 {"clip:save", "clip:write hello", "key:create", "key:press paste_modifier", "key:press shift", "key:press v",
                  "key:release v", "key:release shift", "key:release paste_modifier", "key:drop", "clip:read",
                  "clip:restore"}},
        KeysCase{"xterm_family",
                 platform::PasteKeys::shift_insert,
                 {"clip:save", "clip:save primary", "clip:write hello", "clip:write primary hello", "key:create",
                  "key:press shift", "key:press insert", "key:release insert", "key:release shift", "key:drop",
                  "clip:read", "clip:restore", "clip:read primary", "clip:restore primary"}}),
    [](const auto& param_info) { return param_info.param.name; });

struct PrimaryCase {
    std::string name;
    std::optional<std::string> before;
    std::optional<std::string> selected_meanwhile;  // by the user, right after the key events
    // What the primary selection holds at the end; the clipboard has to be "earlier" in each case.
    std::optional<std::string> after;
};

void PrintTo(const PrimaryCase& c, std::ostream* out) { *out << c.name; }

class PrimarySelection : public PasteFixture, public ::testing::WithParamInterface<PrimaryCase> {};

TEST_P(PrimarySelection, ComesBackUnlessSomethingElseWasSelected) {
    const auto& c = GetParam();
    keyboards.set_paste_keys(platform::PasteKeys::shift_insert);
    clipboard.user_copies("earlier");
    clipboard.user_copies(c.before, platform::Selection::primary);
    if (c.selected_meanwhile)
        after = [&](const std::string& entry) {
            // Changes the primary selection and leaves the clipboard alone, so the two restore
            // decisions must be made separately.
            if (entry == "key:drop") clipboard.user_copies(c.selected_meanwhile, platform::Selection::primary);
        };

    // The result speaks for the clipboard. It stays "pasted_and_restored" even when the primary
    // selection is not put back.
    EXPECT_EQ(paste("hello"), std::string("pasted_and_restored"));
    EXPECT_EQ(clipboard.contents(), "earlier");
    EXPECT_EQ(clipboard.contents(platform::Selection::primary), c.after);
}

// The same comparison as for the clipboard: "newer" is not the pasted "hello", so it is kept. An
// empty primary selection leaves nothing to restore, and "hello" remains there.
INSTANTIATE_TEST_SUITE_P(Moments, PrimarySelection,
                         ::testing::Values(PrimaryCase{"restored", "selected", std::nullopt, "selected"},
                                           PrimaryCase{"was_empty", std::nullopt, std::nullopt, "hello"},
                                           PrimaryCase{"selected_meanwhile", "selected", "newer", "newer"}),
                         [](const auto& param_info) { return param_info.param.name; });

TEST_F(PasteFixture, PrimaryFailuresAreTheClipboards) {
    keyboards.set_paste_keys(platform::PasteKeys::shift_insert);
    clipboard.user_copies("earlier");
    clipboard.user_copies("selected", platform::Selection::primary);
    // With two selections the writes go: 1 text to the clipboard, 2 text to the primary, 3
    // clipboard restored, 4 primary restored. Failing at 2 ends the paste before any restore, so
    // the clipboard keeps "hello".
    clipboard.fail_write(2, "primary refused");
    EXPECT_EQ(paste("hello"), std::unexpected(std::string("Failed to write to clipboard: primary refused")));
    EXPECT_EQ(clipboard.contents(), "hello");

    // The clipboard comes back even when the primary selection cannot.
    clipboard.user_copies("earlier");
    clipboard.user_copies("selected", platform::Selection::primary);
    // The count starts anew with this call. The two writes of the paste above do not matter, and 4
    // is this paste's restore of the primary selection.
    clipboard.fail_write(4, "primary gone");
    EXPECT_EQ(paste("hello"), std::unexpected(std::string("Failed to restore clipboard: primary gone")));
    EXPECT_EQ(clipboard.contents(), "earlier");
}

TEST_F(PasteFixture, StopWhileShiftIsHeldReleasesItAndPutsBothSelectionsBack) {
    keyboards.set_paste_keys(platform::PasteKeys::shift_insert);
    std::stop_source stop;
    clipboard.user_copies("earlier");
    clipboard.user_copies("selected", platform::Selection::primary);
    after = [&](const std::string& entry) {
        // Insert has not been pressed at this point, so the journal goes straight from pressing
        // shift to releasing it.
        if (entry == "key:press shift") stop.request_stop();
    };

    EXPECT_EQ(paste("hello", stop.get_token()), std::unexpected(std::string("Paste cancelled")));
    EXPECT_THAT(entries(), ElementsAre("clip:save", "clip:save primary", "clip:write hello",
                                       "clip:write primary hello", "key:create", "key:press shift",
                                       "key:release shift", "key:drop", "clip:read", "clip:restore",
                                       "clip:read primary", "clip:restore primary"));
    EXPECT_EQ(clipboard.contents(), "earlier");
    EXPECT_EQ(clipboard.contents(platform::Selection::primary), "selected");
}

TEST_F(PasteFixture, StopRequestedBeforeTheStartTouchesNothing) {
    std::stop_source stop;
    // The token is already stopped when the paste begins, so not even the save takes place and
    // "earlier" is not touched.
    stop.request_stop();
    clipboard.user_copies("earlier");
    EXPECT_EQ(paste("hello", stop.get_token()), std::unexpected(std::string("Paste cancelled")));
    EXPECT_TRUE(entries().empty());
}

TEST_F(PasteFixture, TwoPastesRunOneAfterTheOther) {
    clipboard.user_copies("earlier");
    std::mutex second_mutex;
    std::condition_variable second_changed;
    bool second_done = false;
    std::atomic<bool> second_started = false;
    // Declared after the mutex, the condition and the flag its thread uses, so it would be joined
    // before they are destroyed.
    std::jthread second;
    after = [&](const std::string& entry) {
        // The second paste presses the modifier too and runs this same hook. The exchange lets the
        // first arrival through and turns the second away, which would otherwise start a further
        // paste from its own thread.
        if (entry != "key:press paste_modifier" || second_started.exchange(true)) return;
        // The second paste starts while the first holds Command down; it must
        // not get further until the first is over. The bounded wait only
        // gives an unserialised paste the chance to show itself.
        second = std::jthread([&] {
            (void)paste("second");
            std::lock_guard lock(second_mutex);
            second_done = true;
            second_changed.notify_all();
        });
        std::unique_lock lock(second_mutex);
        // When the pastes are serialised this runs its full 300 milliseconds, since the second
        // cannot finish while the first is held up here.
        second_changed.wait_for(lock, std::chrono::milliseconds(300), [&] { return second_done; });
    };

    EXPECT_EQ(paste("first"), std::string("pasted_and_restored"));
    // The second paste completes after the first has returned, so the journal is not whole before
    // this join.
    second.join();

    const auto restore = std::vector<std::string>{"clip:read", "clip:restore"};
    const auto first = joined({"clip:save", "clip:write first"}, key_events, restore);
    const auto then = joined({"clip:save", "clip:write second"}, key_events, restore);
    // No entry of one paste may fall among those of the other. The second save comes after the
    // first restore, so it too saves "earlier" and puts that back at the end.
    EXPECT_THAT(entries(), ElementsAreArray(joined(first, then, {})));
    EXPECT_EQ(clipboard.contents(), "earlier");
}

TEST(SimulateEnter, ClicksReturnOnceOrReportsTheFailure) {
    platform::FakeKeyboardFactory keyboards;
    EXPECT_TRUE(simulate_enter_keystroke(keyboards));
    // This is the fake's own journal, so the entries lack the "key:" prefix that PasteFixture
    // adds. Enter is one click, not a separate press and release.
    EXPECT_THAT(keyboards.journal(), ElementsAre("create", "click return", "drop"));

    keyboards.fail_event("click return", "display gone");
    EXPECT_EQ(simulate_enter_keystroke(keyboards),
              std::unexpected(std::string("Failed to simulate Enter key: display gone")));

    // Creation comes before the click, so this failure hides the one set above. It is passed on as
    // it is, without the "Failed to simulate Enter key" prefix.
    keyboards.fail_creation("no permission");
    EXPECT_EQ(simulate_enter_keystroke(keyboards), std::unexpected(std::string("no permission")));
}

// Through the application handle: the managed clipboard and keyboard.
class PasteThroughApp : public ::testing::Test {
protected:
    shell::FakeHost host;
    app::Runtime runtime{1, 1};
    app::ManagedState state;
    // Built from the three members above, which must therefore be declared before it.
    app::AppHandle app{host, runtime, state};
};

TEST_F(PasteThroughApp, UsesTheManagedClipboardAndKeyboard) {
    auto clipboard = std::make_shared<platform::FakeClipboard>("earlier");
    auto keyboards = std::make_shared<platform::FakeKeyboardFactory>();
    keyboards->fail_creation("no permission");
    // The explicit type files the fake under the interface; left to deduction, it would be the
    // fake's own class.
    state.manage<platform::Clipboard>(clipboard);
    state.manage<platform::KeyboardFactory>(keyboards);

    // One call proves both services: the message comes from the managed keyboard, and the "hello"
    // left behind shows that the managed clipboard was written first.
    EXPECT_EQ(paste_with_clipboard_restore(app, "hello"), std::unexpected(std::string("no permission")));
    EXPECT_EQ(clipboard->contents(), "hello");
    EXPECT_EQ(simulate_enter_keystroke(app), std::unexpected(std::string("no permission")));
}

TEST_F(PasteThroughApp, MissingServicesFailLikeRefusedOnes) {
    // Both services are absent, but the clipboard is needed first, so its error is the one
    // reported. It carries the same prefix as a refused write.
    EXPECT_EQ(paste_with_clipboard_restore(app, "hello"),
              std::unexpected(std::string("Failed to write to clipboard: no clipboard is available")));
    EXPECT_EQ(simulate_enter_keystroke(app), std::unexpected(std::string("no keyboard simulation is available")));
}

}  // namespace
}  // namespace tovra::dictation
