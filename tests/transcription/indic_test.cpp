/*
 * Checks two helpers for Indian languages: the lookup of an initial prompt by language code, and
 * the rewriting of Devanagari text into the Kannada or Telugu script. Expected texts are built
 * from code point numbers, so a wrong letter can be traced to its position in the Unicode block.
 */
#include "transcription/indic.h"

#include <gtest/gtest.h>

#include <string>

namespace tovra::transcription {
namespace {

// UTF-8 of a list of code points.
std::string utf8(std::initializer_list<char32_t> code_points) {
    std::string out;
    // Handles code points up to U+FFFF, which take at most three bytes: U+06C1 becomes DB 81 and
    // U+0928 becomes E0 A4 A8.
    for (char32_t c : code_points) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

TEST(IndicPrompt, EachListedLanguageHasItsPromptAndNothingElseHasOne) {
    // Lengths are in bytes, not characters. The Hindi prompt has 20 Devanagari characters of three
    // bytes and 5 ASCII ones, which makes 65.
    const std::pair<std::string, std::size_t> lengths[] = {{"kn", 62}, {"hi", 65}, {"ta", 62}, {"te", 65}, {"ml", 77},
                                                           {"bn", 64}, {"gu", 66}, {"mr", 69}, {"pa", 88}, {"ur", 40}};
    for (const auto& [code, length] : lengths) {
        auto prompt = get_initial_prompt(code);
        ASSERT_TRUE(prompt) << code;
        EXPECT_EQ(prompt->size(), length) << code;
    }
    EXPECT_EQ(get_initial_prompt("hi"), utf8({0x0928, 0x092E, 0x0938, 0x094D, 0x0924, 0x0947, ',', ' ', 0x092F, 0x0939,
                                              ' ', 0x0939, 0x093F, 0x0902, 0x0926, 0x0940, ' ', 0x092D, 0x093E, 0x0937,
                                              0x093E, ' ', 0x0939, 0x0948, 0x0964}));
    EXPECT_EQ(get_initial_prompt("ur"), utf8({0x06C1, 0x06CC, 0x0644, 0x0648, 0x060C, ' ', 0x06CC, 0x06C1, ' ', 0x0627,
                                              0x0631, 0x062F, 0x0648, ' ', 0x0632, 0x0628, 0x0627, 0x0646, ' ', 0x06C1,
                                              0x06D2, 0x06D4}));
    // Codes must match exactly: upper case, a region suffix or a space around the code finds
    // nothing.
    for (const char* code : {"en", "auto", "", "HI", "hi-IN", "hi ", " hi"})
        EXPECT_EQ(get_initial_prompt(std::string(code)), std::nullopt) << code;
    EXPECT_EQ(get_initial_prompt(std::nullopt), std::nullopt);
}

TEST(IndicScript, MovesDevanagariIntoKannadaAndTelugu) {
    const std::string namaste = utf8({0x0928, 0x092E, 0x0938, 0x094D, 0x0924, 0x0947});
    // Most letters move by a fixed distance, +0x380 for Kannada and +0x300 for Telugu, so U+0928
    // becomes U+0CA8. The E and O vowels land one place lower, on the short form: U+0947 becomes
    // U+0CC6, not U+0CC7, and U+090F becomes U+0C0E. The digit and the danda stay as they are.
    const struct {
        std::string text;
        std::optional<std::string> language;
        std::string expected;
    } cases[] = {
        {namaste, "kn", utf8({0x0CA8, 0x0CAE, 0x0CB8, 0x0CCD, 0x0CA4, 0x0CC6})},
        // Letter E, digit one, danda, vowel sign O, a letter, then Latin around it.
        {"ok " + utf8({0x090F, 0x0967, 0x0964, 0x094B, 0x0915}) + " done", "te",
         "ok " + utf8({0x0C0E, 0x0967, 0x0964, 0x0C4A, 0x0C15}) + " done"},
        {utf8({0x0913, 0x0901, 0x0903, 0x093C, 0x0960, 0x0963}), "kn",
         utf8({0x0C92, 0x0C81, 0x0C83, 0x0CBC, 0x0CE0, 0x0CE3})},
        // Nothing to do: other languages, no language, no Devanagari.
        {namaste, "hi", namaste},
        {namaste, "ta", namaste},
        {namaste, std::nullopt, namaste},
        {namaste, "KN", namaste},
        {utf8({0x0C95, 0x0CA8}) + " latin", "kn", utf8({0x0C95, 0x0CA8}) + " latin"},
    };
    for (const auto& c : cases) {
        const std::string out = normalize_indic_script(c.text, c.language);
        EXPECT_EQ(out, c.expected) << c.language.value_or("none");
        // Source and target letters both take three bytes in UTF-8, so the byte length cannot
        // change.
        EXPECT_EQ(out.size(), c.text.size());
    }
}

TEST(IndicScript, LettersWithoutACounterpartStayDevanagari) {
    // The positions +0x380 / +0x300 of NNNA (U+0929), ZA (U+095B) and the
    // candra E sign (U+0945) are empty in both blocks; that of LLLA (U+0934)
    // only in the Kannada one.
    const std::string text = utf8({0x0929, 0x0934, 0x095B, 0x0945, 0x0915});
    EXPECT_EQ(normalize_indic_script(text, "kn"), utf8({0x0929, 0x0934, 0x095B, 0x0945, 0x0C95}));
    // U+0934 + 0x300 is U+0C34, which exists, so Telugu converts a letter that Kannada leaves
    // alone. The last letter changes in both, which shows that an unmapped one does not end the
    // conversion.
    EXPECT_EQ(normalize_indic_script(text, "te"), utf8({0x0929, 0x0C34, 0x095B, 0x0945, 0x0C15}));
}

}  // namespace
}  // namespace tovra::transcription
