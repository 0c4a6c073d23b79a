/*
 * Runs tables of byte strings through the UTF-8 helpers: the first finds and replaces ill-formed
 * sequences, the second trims white space. Each row of the first table goes to both
 * find_utf8_error and utf8_lossy, so the two must agree on where a broken sequence starts and
 * ends.
 */
#include "speech_engines/utf8_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tovra::speech_engines {
namespace {

struct Utf8Case {
    std::string bytes;
    // Offset of the first broken sequence, then its length: "ab\xFFz" gives {2, 1}. The length is
    // nullopt when the input stops inside a character that further bytes could still complete.
    std::optional<Utf8Error> error;
    // One U+FFFD (EF BF BD) stands for each broken sequence, not for each byte: E0 A4 before "z"
    // gives one, while ED A0 80 gives three because each of its bytes is refused separately.
    std::string lossy;
};

TEST(Utf8Text, FindsTheFirstIllFormedSequenceAndReplacesEachOne) {
    const Utf8Case cases[] = {
        {"plain ascii", std::nullopt, "plain ascii"},
        {"\xE0\xA4\xA8\xF0\x9F\x98\x80", std::nullopt, "\xE0\xA4\xA8\xF0\x9F\x98\x80"},
        {"ab\xFFz", Utf8Error{2, 1}, "ab\xEF\xBF\xBDz"},
        {"\xC0\xAF", Utf8Error{0, 1}, "\xEF\xBF\xBD\xEF\xBF\xBD"},        // overlong lead
        {"x\xE0\x80\x80", Utf8Error{1, 1}, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong three-byte form
        {"\xED\xA0\x80", Utf8Error{0, 1}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // surrogate
        {"\xE0\xA4z", Utf8Error{0, 2}, "\xEF\xBF\xBDz"},                   // broken after two bytes
        {"\xF0\x9F\x98z", Utf8Error{0, 3}, "\xEF\xBF\xBDz"},
        {"ok\xE0\xA4", Utf8Error{2, std::nullopt}, "ok\xEF\xBF\xBD"},      // ends inside a character
        {"\xF4\x90\x80\x80", Utf8Error{0, 1}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_utf8_error(c.bytes), c.error) << testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
    }
}

TEST(Utf8Text, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"  hello world \n", "hello world"},
        {"\t\r\n\v\f", ""},
        {"\xC2\xA0\xE3\x80\x80word\xE2\x80\xA8\xC2\x85", "word"},  // NBSP, ideographic space, line separator, NEL
        {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},                     // zero-width space is not white space
        {"a \xE2\x80\x83 b", "a \xE2\x80\x83 b"},                     // inner spaces stay
        {" \xFF ", "\xFF"},                                            // broken bytes are kept
        {"", ""},
    };
    for (const auto& [input, trimmed] : cases)
        EXPECT_EQ(trim_unicode_whitespace(input), trimmed) << testing::PrintToString(input);
}

}  // namespace
}  // namespace tovra::speech_engines
