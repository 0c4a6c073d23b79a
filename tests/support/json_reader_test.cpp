// Syntax of JSON text: the wording and the position of every error, checked
// through the reading of an arbitrary value. The expected texts are the ones
// serde_json produces for the same input.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "support/json/decode.h"
#include "support/json/writer.h"

namespace tovra::json {
namespace {

// The unnamed namespace keeps this type apart from the differently shaped `Case` in the decoding
// tests.
struct Case {
    std::string text;
    std::string expected;  // the error text, or the value written compactly
};

// The target type accepts any kind of value, so an error can only concern syntax or limits, never
// a mismatched type.
std::string read_any(const std::string& text) {
    auto value = from_text<nlohmann::json>(text);
    return value ? to_text(*value) : value.error().text();
}

TEST(JsonReader, SyntaxErrorsCarryTheirWordingAndPosition) {
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" ", "EOF while parsing a value at line 1 column 1"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[,]", "expected value at line 1 column 2"},
        {"+1", "expected value at line 1 column 1"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // no byte-order mark
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"trux", "expected ident at line 1 column 4"},
        {"1 2", "trailing characters at line 1 column 3"},
        {"[1] x", "trailing characters at line 1 column 5"},
        {"\n\n  [1,\n   2,,]", "expected value at line 4 column 6"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_any(c.text), c.expected) << c.text;
}

TEST(JsonReader, StringsAndEscapes) {
    // A high surrogate must be followed by a backslash and then `u`, and the column shows which
    // was absent: 8 for the closing quote, 9 for the `n`. A complete second escape that is no low
    // surrogate is reported at its last digit, column 13. The byte 0xFF is reported at the closing
    // quote, one column after it. The control character case is split into two literals because
    // `\x01b` would be read as one longer hex escape.
    const Case cases[] = {
        {R"("\/\b\f\n\r\t\"\\")", R"("/\b\f\n\r\t\"\\")"},
        {R"("\u00e9\uD83D\uDE00")", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\", "EOF while parsing a string at line 1 column 3"},
        {R"("a\q")", "invalid escape at line 1 column 4"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12G4")", "invalid escape at line 1 column 7"},  // after all four digits
        {R"("\uD800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\x01" "b\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xFF\"", "invalid unicode code point at line 1 column 3"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_any(c.text), c.expected) << c.text;
}

// Integers that fit 64 bits stay integers; the rest become doubles, scaled
// the way serde_json does without its float_roundtrip feature.
TEST(JsonReader, Numbers) {
    // The first four rows sit on both sides of the 64-bit limits, 2^64 - 1 and -2^63. `-0` becomes
    // a double because an integer cannot keep the sign of zero. A value too small for a double
    // turns into 0.0, and zero with a huge exponent stays zero, whereas a value too large is an
    // error. `1.` ends where a digit is due, so it counts as early end of input; `1.e5` has a
    // wrong character there instead.
    const Case cases[] = {
        {"18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"-0", "-0.0"},
        {"1E2", "100.0"},
        {"123456.789e3", "123456789.0"},
        {"1e-400", "0.0"},
        {"0e99999999999", "0.0"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1ex", "invalid number at line 1 column 3"},
        {"1.5e400", "number out of range at line 1 column 7"},
        {"1e99999999999", "number out of range at line 1 column 12"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_any(c.text), c.expected) << c.text;
}

TEST(JsonReader, NestingDeeperThan127IsRefusedWhereValuesAreBuilt) {
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // Compact output of nested empty arrays equals the input, so the text serves as its own
    // expectation. With one level more, the 128th opening bracket is refused at its own column,
    // before anything after it is read.
    EXPECT_EQ(read_any(nested(127)), nested(127));
    EXPECT_EQ(read_any(nested(128)), "recursion limit exceeded at line 1 column 128");
}

// Values that are only skipped (unknown members of a record) keep no stack
// of their own, so they may nest deeper than values that are built.
TEST(JsonReader, SkippedValuesNestWithoutLimit) {
    // The trailing space checks that `end` accepts whitespace left behind by the skipped value.
    const std::string deep = std::string(1000, '[') + "1" + std::string(1000, ']') + " ";
    Reader reader(deep);
    ASSERT_TRUE(reader.ignore_value());
    EXPECT_TRUE(reader.end());

    // Skipping builds nothing but still checks separators, string contents and closing brackets,
    // so a malformed unknown member is not passed over.
    const Case errors[] = {
        {"[1,,2]", "expected value at line 1 column 4"},
        {"{\"k\":1 \"j\":2}", "expected `,` or `}` at line 1 column 8"},
        {"\"x\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 2"},
        {"[[", "EOF while parsing a list at line 1 column 2"},
    };
    for (const auto& c : errors) {
        // Each case needs its own reader, since reading advances the position that errors report.
        Reader skipping(c.text);
        auto skipped = skipping.ignore_value();
        ASSERT_FALSE(skipped) << c.text;
        EXPECT_EQ(skipped.error().text(), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace tovra::json
