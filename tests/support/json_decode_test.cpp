// Typed decoding from text (with positions, document order, duplicate
// members) and from parsed values (no positions, keys in byte order). The
// expected texts are what serde_json gives for the same records.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/decode.h"
#include "support/json/writer.h"

namespace tovra::json {
namespace {

// `n` is required, while `label` may be absent from an object and then decodes as null.
struct Item {
    std::uint32_t n = 0;
    std::optional<std::string> label;
};

// The members cover a list of records, an arbitrary value, a 128-bit number and bytes given as a
// list of numbers.
struct Doc {
    std::uint64_t id = 0;
    std::vector<Item> items;
    nlohmann::json data;
    u128 stamp = 0;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

// A specialization has to stand in a namespace enclosing the primary template, so the unnamed
// namespace is closed before it and reopened after.
template <>
struct RecordTraits<Item> {
    static constexpr std::string_view name = "Item";
    // This order decides two things: which array position feeds which member, so `[1,"x"]` puts 1
    // in `n`, and the order of output, so `n` is written first even when the input had `label`
    // first.
    static constexpr auto fields = std::tuple{field("n", &Item::n), field("label", &Item::label)};
};

template <>
struct RecordTraits<Doc> {
    static constexpr std::string_view name = "Doc";
    static constexpr auto fields = std::tuple{field("id", &Doc::id), field("items", &Doc::items),
                                              field("data", &Doc::data), field("stamp", &Doc::stamp),
                                              field("bytes", &Doc::bytes)};
};

namespace {

// The decoded value written compactly, or the error text.
template <class T>
std::string decode_text(const std::string& text) {
    // Writing the value back lets one string comparison check every member, and an unset optional
    // becomes visible as null.
    auto value = from_text<T>(text);
    return value ? to_text(*value) : value.error().text();
}

template <class T>
std::string decode_value(const std::string& text) {
    // Parsing first loses the positions, sorts the keys and drops repeated ones before decoding
    // starts. The parse itself throws on malformed text, so cases that come here must be valid
    // JSON.
    auto value = from_value<T>(nlohmann::json::parse(text));
    return value ? to_text(*value) : value.error().text();
}

// Input, then the outcome from a file and from a command argument.
struct Case {
    std::string text;
    std::string from_file;
    std::string from_argument;
};

TEST(JsonDecode, RecordsInObjectShape) {
    // A mismatched scalar is reported at its last character: in `{"n":5.0}` the number fills
    // columns 6 to 8, so the column is 8. A list or map is reported before its opening bracket is
    // consumed, so `{"n":[]}` gives column 5, that of the colon. A missing member is noticed at
    // the closing brace. Key names are case-sensitive, and unknown members are skipped whatever
    // they contain.
    const Case cases[] = {
        {R"({"n":1})", R"({"n":1,"label":null})", R"({"n":1,"label":null})"},
        {R"({"label":"x","n":2,"other":{"deep":[1,{"k":null}]}})", R"({"n":2,"label":"x"})",
         R"({"n":2,"label":"x"})"},
        {"{}", "missing field `n` at line 1 column 2", "missing field `n`"},
        {R"({"N":1})", "missing field `n` at line 1 column 7", "missing field `n`"},
        // A repeated member fails right after its key; an argument object
        // cannot hold one, and then the missing member is found instead.
        {R"({"label":"x" , "label" :null})", "duplicate field `label` at line 1 column 23", "missing field `n`"},
        // Members are examined in document order in a file, in byte order of
        // the keys in an argument.
        {R"({"n":"b","label":5})", R"(invalid type: string "b", expected u32 at line 1 column 8)",
         "invalid type: integer `5`, expected a string"},
        {R"({"n":null})", "invalid type: null, expected u32 at line 1 column 9", "invalid type: null, expected u32"},
        {R"({"n":5.0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 8",
         "invalid type: floating point `5.0`, expected u32"},
        {R"({"n":-1})", "invalid value: integer `-1`, expected u32 at line 1 column 7",
         "invalid value: integer `-1`, expected u32"},
        {R"({"n":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"n":[]})", "invalid type: sequence, expected u32 at line 1 column 5", "invalid type: sequence, expected u32"},
        {R"({"n":{}})", "invalid type: map, expected u32 at line 1 column 5", "invalid type: map, expected u32"},
        {R"({"n":true})", "invalid type: boolean `true`, expected u32 at line 1 column 9",
         "invalid type: boolean `true`, expected u32"},
        {R"("x")", R"(invalid type: string "x", expected struct Item at line 1 column 3)",
         R"(invalid type: string "x", expected struct Item)"},
        {"null", "invalid type: null, expected struct Item at line 1 column 4", "invalid type: null, expected struct Item"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text<Item>(c.text), c.from_file) << c.text;
        EXPECT_EQ(decode_value<Item>(c.text), c.from_argument) << c.text;
    }
}

TEST(JsonDecode, RecordsInArrayShape) {
    // Elements are matched to members by position, and here even an optional member must be
    // present, so `[1]` fails although `{"n":1}` is accepted. With a third element the two routes
    // differ: text decoding stops after two and finds the 3 at column 8 where the list should
    // close, while a parsed array already knows its length is 3.
    const Case cases[] = {
        {"[1,null]", R"({"n":1,"label":null})", R"({"n":1,"label":null})"},
        {R"([1,"x"])", R"({"n":1,"label":"x"})", R"({"n":1,"label":"x"})"},
        {"[1]", "invalid length 1, expected struct Item with 2 elements at line 1 column 3",
         "invalid length 1, expected struct Item with 2 elements"},
        {R"([1,"x",3])", "trailing characters at line 1 column 8", "invalid length 3, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text<Item>(c.text), c.from_file) << c.text;
        EXPECT_EQ(decode_value<Item>(c.text), c.from_argument) << c.text;
    }
    // Tested from text alone, because nlohmann's parser throws on a trailing comma before any
    // decoding could begin.
    EXPECT_EQ(decode_text<Item>("[1,]"), "trailing comma at line 1 column 4");
}

TEST(JsonDecode, NestedRecordsListsAndAnyValues) {
    // Errors in nested values keep the plain wording without a path; only the column locates them.
    // In the second case, column 27 is the closing brace of the empty second item.
    // 18446744073709551616 is 2^64, one more than a u64 holds, so it is read as a double and fails
    // as a wrong type rather than as an integer out of range.
    const Case cases[] = {
        {R"({"id":1,"items":[{"n":1},{"n":2,"label":"x"}],"data":{"z":1,"a":[1.5,-2,"s"]},"stamp":7,"bytes":[0,255]})",
         R"({"id":1,"items":[{"n":1,"label":null},{"n":2,"label":"x"}],"data":{"a":[1.5,-2,"s"],"z":1},"stamp":7,"bytes":[0,255]})",
         R"({"id":1,"items":[{"n":1,"label":null},{"n":2,"label":"x"}],"data":{"a":[1.5,-2,"s"],"z":1},"stamp":7,"bytes":[0,255]})"},
        {R"({"id":1,"items":[{"n":1},{}]})", "missing field `n` at line 1 column 27", "missing field `n`"},
        {R"({"id":1,"items":{}})", "invalid type: map, expected a sequence at line 1 column 16",
         "invalid type: map, expected a sequence"},
        {R"({"id":1,"items":[],"data":1,"stamp":5,"bytes":[256]})",
         "invalid value: integer `256`, expected u8 at line 1 column 50", "invalid value: integer `256`, expected u8"},
        {R"({"id":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 8",
         "invalid value: integer `-1`, expected u64"},
        {R"({"id":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64 at line 1 column 26",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        // Any value keeps the last of repeated keys.
        {R"({"id":1,"items":[],"data":{"k":1,"k":2},"stamp":0,"bytes":[]})",
         R"({"id":1,"items":[],"data":{"k":2},"stamp":0,"bytes":[]})",
         R"({"id":1,"items":[],"data":{"k":2},"stamp":0,"bytes":[]})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text<Doc>(c.text), c.from_file) << c.text;
        EXPECT_EQ(decode_value<Doc>(c.text), c.from_argument) << c.text;
    }
}

// In text a 128-bit number is a plain run of digits read in full; a parsed
// value holds at most 64 bits and anything larger arrives as a double.
TEST(JsonDecode, Unsigned128) {
    // The first number is 2^128 - 1, the largest that fits. One more has the same 39 digits and
    // overflows at the last of them, hence column 39. In `1.5` the run of digits ends at the dot,
    // so 1 is a complete number and the dot at column 2 is trailing text.
    const Case cases[] = {
        {"340282366920938463463374607431768211455", "340282366920938463463374607431768211455",
         "invalid type: floating point `3.402823669209385e+38`, expected u128"},
        {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
        {"340282366920938463463374607431768211456", "number out of range at line 1 column 39",
         "invalid type: floating point `3.402823669209385e+38`, expected u128"},
        {"-1", "number out of range at line 1 column 1", "invalid value: integer `-1`, expected u128"},
        {"00", "invalid number at line 1 column 2", ""},
        {R"("1")", "invalid number at line 1 column 1", R"(invalid type: string "1", expected u128)"},
        {"1.5", "trailing characters at line 1 column 2", "invalid type: floating point `1.5`, expected u128"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_text<u128>(c.text), c.from_file) << c.text;
        // A row can leave out the parsed route, since text that nlohmann's parser refuses, such as
        // a number with a leading zero, throws and gives nothing to compare.
        if (!c.from_argument.empty()) {
            EXPECT_EQ(decode_value<u128>(c.text), c.from_argument) << c.text;
        }
    }
}

// How a found value is named: floats with shortest digits (exponent form
// outside 1e-5..1e16), texts in their debug form.
TEST(JsonDecode, DescriptionsOfUnexpectedValues) {
    // Each shown form keeps a decimal point or an exponent, so a whole number such as 1e15 is
    // still recognisable as floating point. The 24-digit integer is here because it exceeds 64
    // bits and becomes a double.
    const std::pair<std::string, std::string> floats[] = {
        {"1.5", "1.5"}, {"1e15", "1000000000000000.0"}, {"1e16", "1e+16"}, {"1e21", "1e+21"},
        {"0.00001", "0.00001"}, {"1e-6", "1e-6"}, {"-1234.5e10", "-12345000000000.0"},
        {"123456789012345678901234", "1.2345678901234567e+23"}, {"5e-324", "5e-324"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
    };
    // A u32 accepts no floating point value, which brings every row into the error text. The
    // number is the whole input, so its last column equals its length.
    for (const auto& [text, shown] : floats)
        EXPECT_EQ(decode_text<std::uint32_t>(text), "invalid type: floating point `" + shown +
                                                        "`, expected u32 at line 1 column " +
                                                        std::to_string(text.size()))
            << text;

    const std::string tricky = "\"a\\u0001\\u0000\\n\\r\\t\\u007f\\\"\\\\'/\xC3\xA9\\u0301\\u200b\\u00a0\\ue000"
                               "\\ud83d\\ude00\"";
    EXPECT_EQ(decode_value<std::uint32_t>(tricky),
              "invalid type: string \"a\\u{1}\\0\\n\\r\\t\\u{7f}\\\"\\\\'/\xC3\xA9\\u{301}\\u{200b}\\u{a0}\\u{e000}"
              "\xF0\x9F\x98\x80\", expected u32");
}

TEST(JsonDecode, ScalarsOptionalsAndLists) {
    EXPECT_EQ(decode_text<std::optional<std::uint32_t>>("  null  "), "null");
    EXPECT_EQ(decode_text<std::optional<std::uint32_t>>("5"), "5");
    // The leading `n` commits the optional to reading null, so the complaint is about the input
    // ending early and not about a wrong type.
    EXPECT_EQ(decode_text<std::optional<std::uint32_t>>("nul"), "EOF while parsing a value at line 1 column 3");
    EXPECT_EQ(decode_text<std::optional<std::uint32_t>>(""), "EOF while parsing a value at line 1 column 0");
    // No conversion between kinds: a string spelling a boolean is still a string.
    EXPECT_EQ(decode_text<bool>("\"true\""), "invalid type: string \"true\", expected a boolean at line 1 column 6");
    EXPECT_EQ(decode_text<std::string>("-5"), "invalid type: integer `-5`, expected a string at line 1 column 2");
    EXPECT_EQ(decode_text<std::vector<std::string>>(R"(["a",1])"),
              "invalid type: integer `1`, expected a string at line 1 column 6");
    EXPECT_EQ(decode_value<std::vector<std::string>>(R"("a")"), R"(invalid type: string "a", expected a sequence)");
}

}  // namespace
}  // namespace tovra::json
