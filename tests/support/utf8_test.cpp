#include <gtest/gtest.h>

#include <string>

#include "support/utf8.h"

namespace tovra {
namespace {

struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
};

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Each maximal ill-formed subpart becomes exactly one replacement character.
TEST(Utf8, ValidatesAndReplacesMaximalSubparts) {
    const Case cases[] = {
        {"", true, ""},
        {"abc", true, "abc"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // U+FFFF, U+10FFFF
        {"\xC3", false, R},                        // truncated at the end
        {"\xC3(", false, R + "("},                 // the next byte is kept
        {"\xE2\x82(", false, R + "("},             // two good bytes, one replacement
        {"\xF0\x9F\x98", false, R},
        {"a\xFF" "b", false, "a" + R + "b"},
        {"\x80\x80", false, R + R},                // stray continuations, one each
        {"\xC0\xAF", false, R + R},                // overlong: lead byte never valid
        {"\xE0\x80\xAF", false, R + R + R},        // overlong three-byte form
        {"\xED\xA0\x80", false, R + R + R},        // surrogate
        {"\xF0\x80\x80\x80", false, R + R + R + R},
        {"\xF4\x90\x80\x80", false, R + R + R + R},  // above U+10FFFF
        {"\xF5", false, R},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(utf8_lossy(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
    }
}

}  // namespace
}  // namespace tovra
