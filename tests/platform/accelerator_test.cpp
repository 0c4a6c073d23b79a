/*
 * Checks accelerator parsing and the rule for global shortcuts with three tables of texts and
 * expected results. The first table holds texts that must parse to a modifier mask and one key
 * name, the second texts that must fail with an exact message. The third runs both stages: each
 * text is parsed, and the result goes with the original text to check_global_shortcut. Failures
 * print the row's text, and an ASSERT ends its test at the first bad row, while an EXPECT lets the
 * remaining rows run.
 */
#include "platform/accelerator.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::platform {
namespace {

namespace m = accelerator_modifier;

// Several spellings lead to one result: case is ignored, spaces around parts are dropped, and the
// key may come before its modifier, as in D+Ctrl. Names for the same modifier share a bit, so
// COMMAND+CTRL+d yields control alone.
TEST(ParseAccelerator, ReadsModifiersAndKeyInAnySpelling) {
    struct Case {
        const char* text;
        // The accelerator_modifier bits joined with or; 0 for a key on its own.
        std::uint8_t modifiers;
        // The one spelling the parser must return, whatever was typed: d becomes D, Return becomes
        // Enter, NUM9 becomes num9.
        const char* key;
    };
    // The plus sign is both separator and key. Ctrl++ must read as Control with Plus, and a lone +
    // as Plus without modifiers.
    const Case cases[] = {
        {"CommandOrControl+Shift+D", m::control | m::shift, "D"},
        {"CmdOrCtrl+Alt+Space", m::control | m::alt, "Space"},
        {"Control+F9", m::control, "F9"},
        {"Super+K", m::super, "K"},
        {"Shift+Alt+1", m::shift | m::alt, "1"},
        {"cmd+option+altgr+meta+x", m::control | m::alt | m::alt_gr | m::super, "X"},
        {"COMMAND+CTRL+d", m::control, "D"},  // Command is Control here
        {"F24", 0, "F24"},
        {"f1", 0, "F1"},
        {"Ctrl+Return", m::control, "Enter"},
        {"Ctrl+esc", m::control, "Escape"},
        {"Alt+pagedown", m::alt, "PageDown"},
        {"Ctrl+Up", m::control, "Up"},
        {"Ctrl+Backspace", m::control, "Backspace"},
        {"Ctrl++", m::control, "Plus"},
        {"Ctrl+plus", m::control, "Plus"},
        {"+", 0, "Plus"},
        {"Ctrl+/", m::control, "/"},
        {"Shift+;", m::shift, ";"},
        {"D+Ctrl", m::control, "D"},
        {" Ctrl + Shift + D ", m::control | m::shift, "D"},
        // The lock, print, media and keypad keys the interface offers.
        {"Ctrl+Capslock", m::control, "Capslock"},
        {"Ctrl+Numlock", m::control, "Numlock"},
        {"Ctrl+SCROLLLOCK", m::control, "Scrolllock"},
        {"PrintScreen", 0, "PrintScreen"},
        {"Shift+VolumeUp", m::shift, "VolumeUp"},
        {"VolumeDown", 0, "VolumeDown"},
        {"volumemute", 0, "VolumeMute"},
        {"MediaNextTrack", 0, "MediaNextTrack"},
        {"Alt+MediaPreviousTrack", m::alt, "MediaPreviousTrack"},
        {"MediaStop", 0, "MediaStop"},
        {"Ctrl+Shift+MediaPlayPause", m::control | m::shift, "MediaPlayPause"},
        {"Ctrl+num0", m::control, "num0"},
        {"Ctrl+NUM9", m::control, "num9"},
        {"Alt+numdec", m::alt, "numdec"},
        {"numadd", 0, "numadd"},
        {"Shift+numsub", m::shift, "numsub"},
        {"nummult", 0, "nummult"},
        {"Ctrl+NumDiv", m::control, "numdiv"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_accelerator(c.text);
        // Stops before the result is dereferenced below, and prints the parser's own message.
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
}

// Messages are compared whole, so a change of wording in the parser has to be made here too. The
// faulty part and the full text are quoted as typed.
TEST(ParseAccelerator, NamesTheFault) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Many rows sit just outside what is accepted: F0 and F25 around F1 to F24, F09 for its
    // leading zero, num10 after num9. An unknown part is called a modifier when another part
    // follows it (Hyper+K) and a key when it comes last (Ctrl+Foo). Ctrl++Shift has an empty part,
    // although Ctrl++ alone is valid.
    const Case cases[] = {
        {"", "Accelerator is empty"},
        {"   ", "Accelerator is empty"},
        {"Hyper+K", "Unknown modifier \"Hyper\" in accelerator \"Hyper+K\""},
        {"Ctrl+Foo", "Unknown key \"Foo\" in accelerator \"Ctrl+Foo\""},
        {"Ctrl+F25", "Unknown key \"F25\" in accelerator \"Ctrl+F25\""},
        {"Ctrl+F0", "Unknown key \"F0\" in accelerator \"Ctrl+F0\""},
        {"Ctrl+F09", "Unknown key \"F09\" in accelerator \"Ctrl+F09\""},
        {"Ctrl+é", "Unknown key \"é\" in accelerator \"Ctrl+é\""},
        {"Ctrl+num10", "Unknown key \"num10\" in accelerator \"Ctrl+num10\""},
        {"Ctrl+numx", "Unknown key \"numx\" in accelerator \"Ctrl+numx\""},
        {"Ctrl+Shift", "Accelerator \"Ctrl+Shift\" has no key"},
        {"Ctrl+A+B", "Accelerator \"Ctrl+A+B\" has more than one key"},
        {"Ctrl+", "Accelerator \"Ctrl+\" has an empty part"},
        {"Ctrl++Shift", "Accelerator \"Ctrl++Shift\" has an empty part"},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_accelerator(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

// A global grab of a key that types would take it from every other window.
TEST(CheckGlobalShortcut, NeedsAHoldingModifierOrAFunctionKey) {
    struct Case {
        const char* text;
        bool allowed;
    };
    // Shift alone does not make a key acceptable, so Shift+A is refused. Shift+Alt+1 passes
    // because of Alt, and Shift+F7 because of the function key. Keys that type no character, such
    // as Up and Capslock, are refused on their own as well.
    const Case cases[] = {
        // The defaults of the settings, and their fallback.
        {"CommandOrControl+Shift+F8", true},
        {"Control+Shift+F9", true},
        {"Control+A", true},
        {"Alt+Space", true},
        {"AltGr+Q", true},
        {"Super+K", true},
        {"Shift+Alt+1", true},
        {"F1", true},
        {"F24", true},
        {"Shift+F7", true},
        {"A", false},
        {"z", false},
        {"Space", false},
        {"1", false},
        {";", false},
        {"Enter", false},
        {"Backspace", false},
        {"Up", false},
        {"num5", false},
        {"Capslock", false},
        {"Shift+A", false},
        {"Shift+Space", false},
        {"Shift+Tab", false},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_accelerator(c.text);
        // Refused rows must parse too, so that the refusal comes from the shortcut rule and not
        // from a syntax error.
        ASSERT_TRUE(parsed) << c.text;
        const auto checked = check_global_shortcut(c.text, *parsed);
        EXPECT_EQ(checked.has_value(), c.allowed) << c.text;
        // The message quotes the text as typed, not the parsed key: the row z expects a lower-case
        // z.
        if (!c.allowed)
            EXPECT_EQ(checked.error(), std::string("Shortcut \"") + c.text +
                                           "\" is not allowed: a global shortcut needs Control, Alt, AltGr or Super, "
                                           "or a function key (F1 to F24), so that it cannot take keys typed in "
                                           "other applications");
    }
}

}  // namespace
}  // namespace tovra::platform
