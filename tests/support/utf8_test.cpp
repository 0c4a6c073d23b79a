#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/utf8.h"

namespace tovra {
namespace {

struct Case {
    std::string bytes;
    std::optional<Utf8Error> error;
    std::string lossy;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The first ill-formed sequence is found, and each maximal ill-formed
// subpart becomes exactly one replacement character.
TEST(Utf8, FindsTheFirstIllFormedSequenceAndReplacesMaximalSubparts) {
    const Case cases[] = {
        {"", std::nullopt, ""},
        {"abc", std::nullopt, "abc"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::nullopt, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", std::nullopt, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // U+FFFF, U+10FFFF
        {"\xC3", Utf8Error{0, std::nullopt}, R},            // truncated at the end
        {"ok\xE0\xA4", Utf8Error{2, std::nullopt}, "ok" + R},
        {"\xF0\x9F\x98", Utf8Error{0, std::nullopt}, R},
        {"\xC3(", Utf8Error{0, 1}, R + "("},                // the next byte is kept
        {"\xE2\x82(", Utf8Error{0, 2}, R + "("},            // two good bytes, one replacement
        {"\xF0\x9F\x98z", Utf8Error{0, 3}, R + "z"},
        {"a\xFF" "b", Utf8Error{1, 1}, "a" + R + "b"},
        {"\x80\x80", Utf8Error{0, 1}, R + R},               // stray continuations, one each
        {"\xC0\xAF", Utf8Error{0, 1}, R + R},               // overlong: lead byte never valid
        {"x\xE0\x80\xAF", Utf8Error{1, 1}, "x" + R + R + R},  // overlong three-byte form
        {"\xED\xA0\x80", Utf8Error{0, 1}, R + R + R},       // surrogate
        {"\xF0\x80\x80\x80", Utf8Error{0, 1}, R + R + R + R},
        {"\xF4\x90\x80\x80", Utf8Error{0, 1}, R + R + R + R},  // above U+10FFFF
        {"\xF5", Utf8Error{0, 1}, R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_utf8_error(c.bytes), c.error) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.error) << testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
    }
}

// Decoding and encoding meet at the edges of each sequence length.
TEST(Utf8, DecodesWhatItEncodes) {
    for (const char32_t c : {U'\0', U'\x7F', U'\x80', U'\x7FF', U'\x800', U'\xFFFF', U'\x10000', U'\x10FFFF'}) {
        std::string text = "a";
        append_utf8(text, c);
        const auto decoded = code_point_at(text, 1);
        ASSERT_TRUE(decoded) << static_cast<unsigned>(c);
        EXPECT_EQ(decoded->value, c);
        EXPECT_EQ(decoded->length, text.size() - 1);
        EXPECT_TRUE(is_valid_utf8(text));
    }
    EXPECT_FALSE(code_point_at("\xE2\x82", 0));
    EXPECT_FALSE(code_point_at("a\x80", 1));
}

TEST(Utf8, CountsCharactersByTheirFirstBytes) {
    EXPECT_EQ(utf8_char_count(""), 0u);
    EXPECT_EQ(utf8_char_count("h\xC3\xA9llo \xF0\x9F\x98\x80"), 7u);
}

TEST(Utf8, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"  hello world \n", "hello world"},
        {" \t\n\v\f\r", ""},
        {"\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8\xC2\x85", "word"},  // NBSP, ideographic space, line separator, NEL
        {"\xE2\x80\xA8" "a b\xE2\x80\xA9", "a b"},                   // line and paragraph separators
        {"\xE3\x80\x80" "x\xE2\x80\x83", "x"},                       // ideographic space, em space
        {"\xE2\x80\x8B" "x\xE2\x80\x8B", "\xE2\x80\x8B" "x\xE2\x80\x8B"},  // zero-width space is not white space
        {"a \xE2\x80\x83 b", "a \xE2\x80\x83 b"},                    // inner spaces stay
        {"\xC3\xA9\n", "\xC3\xA9"},
        {" \xFF ", "\xFF"},                                           // broken bytes are kept
    };
    for (const auto& [input, trimmed] : cases) {
        EXPECT_EQ(trim_white_space(input), trimmed) << testing::PrintToString(input);
        EXPECT_EQ(is_blank(input), trimmed.empty()) << testing::PrintToString(input);
    }
}

}  // namespace
}  // namespace tovra
