/*
 * Checks the Unicode helpers: counting and splitting characters as a reader sees them, splitting
 * text at line breaks, and recognising numerals. Texts are written as UTF-8 bytes, while single
 * characters are given as code points.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/unicode_text.h"

namespace tovra::bridge {
namespace {

TEST(BridgeUnicodeText, CountsUserPerceivedCharacters) {
    struct Case {
        std::string text;
        std::size_t count;
    };
    // The woman, joiner and laptop row is 11 bytes and three code points but counts as one
    // character.
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xC3\xA9", 1},                                  // é, one code point
        {"e\xCC\x81", 1},                                 // e and a combining acute accent
        {"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 1},          // a flag: two regional indicators
        {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1},  // woman, joiner, laptop
        {"a\r\nb", 3},                                    // CR LF is one character
    };
    for (const auto& c : cases) EXPECT_EQ(character_count(c.text), c.count) << c.text;
    EXPECT_EQ(characters("e\xCC\x81x"), (std::vector<std::string_view>{"e\xCC\x81", "x"}));
}

TEST(BridgeUnicodeText, SplitsAtEveryLineBreakCharacter) {
    // Here CR and LF are two separate breaks with an empty piece between them, although
    // character_count takes the pair as one character.
    EXPECT_EQ(split_at_line_breaks("a\r\nb\xC2\x85" "c\xE2\x80\xA8" "d\ve"),
              (std::vector<std::string_view>{"a", "", "b", "c", "d", "e"}));
    // Even an empty text gives one piece.
    EXPECT_EQ(split_at_line_breaks(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(split_at_line_breaks("a\n"), (std::vector<std::string_view>{"a", ""}));
}

TEST(BridgeUnicodeText, NumeralsOfEveryKind) {
    // Beyond decimal digits these are a fraction, a Roman numeral, a circled digit and an
    // ideograph for three.
    for (const char32_t c : {U'7', U'\u0663', U'\u00BD', U'\u216B', U'\u2460', U'\u4E09'})
        EXPECT_TRUE(is_numeric(c)) << static_cast<unsigned>(c);
    for (const char32_t c : {U'a', U'.', U'-', U' ', U'\u00E9'})
        EXPECT_FALSE(is_numeric(c)) << static_cast<unsigned>(c);
}

}  // namespace
}  // namespace tovra::bridge
