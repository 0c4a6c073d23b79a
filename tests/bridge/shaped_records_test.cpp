/*
 * Pins down how the list and prompt records are read from JSON text and written back. Decoding is
 * strict about the known keys and their types but ignores extra keys and key order. Encoding uses
 * a fixed key order without spaces, and it can fail.
 */
#include <gtest/gtest.h>

#include <string>

#include "bridge/shaped_records.h"

namespace tovra::bridge {
namespace {

TEST(BridgeRecords, DecodesAListWhenEveryKeyHasItsType) {
    EXPECT_EQ(decode_list_spec(" {\"items\": [\"a\", \"b\"], \"introduction\": \"To do:\", \"extra\": [1, null]} "),
              (ListSpec{"To do:", {"a", "b"}}));
    EXPECT_EQ(decode_list_spec(R"({"introduction":"","items":[]})"), (ListSpec{"", {}}));

    // The text must be one JSON object and nothing else: words before or after it are refused, as
    // are a missing key, a null and a single wrongly typed item.
    const char* refused[] = {
        R"({"introduction": "x"})",
        R"({"introduction": null, "items": []})",
        R"({"introduction": "x", "items": ["a", 1]})",
        R"({"introduction": "x", "items": "a"})",
        R"({"introduction": 3, "items": []})",
        R"([{"introduction": "x", "items": []}])",
        R"({"introduction": "x", "items": []} and that is all)",
        R"(Sure: {"introduction": "x", "items": []})",
        "",
    };
    for (const char* text : refused) EXPECT_FALSE(decode_list_spec(text)) << text;
}

TEST(BridgeRecords, DecodesAPromptWhenEveryKeyHasItsType) {
    EXPECT_EQ(decode_prompt_spec(R"({"task":"t","context":"c","constraints":["k"],"outputFormat":"o","x":1})"),
              (PromptSpec{"t", "c", {"k"}, "o"}));
    EXPECT_FALSE(decode_prompt_spec(R"({"task":"t","constraints":[],"outputFormat":"o"})"));
    EXPECT_FALSE(decode_prompt_spec(R"({"task":"t","context":"c","constraints":[null],"outputFormat":"o"})"));
    // Keys must match exactly; output_format does not stand in for outputFormat.
    EXPECT_FALSE(decode_prompt_spec(R"({"task":"t","context":"c","constraints":[],"output_format":"o"})"));
}

TEST(BridgeRecords, WritesCompactlyWithSlashesEscaped) {
    // The expected text is pieced together because a raw literal does not interpret \xC3; the two
    // bytes of é come from an ordinary literal in the middle.
    EXPECT_EQ(encode(ListSpec{"Shop / home:", {"a\"b", "caf\xC3\xA9", "x\ny"}}),
              R"({"introduction":"Shop \/ home:","items":["a\"b","caf)" "\xC3\xA9" R"(","x\ny"]})");
    EXPECT_EQ(encode(ListSpec{"", {}}), R"({"introduction":"","items":[]})");
    EXPECT_EQ(encode(PromptSpec{"t/1", "c", {"k1", "k2"}, "o"}),
              R"({"task":"t\/1","context":"c","constraints":["k1","k2"],"outputFormat":"o"})");
    EXPECT_FALSE(encode(ListSpec{"\xFF", {}}));  // not UTF-8
}

}  // namespace
}  // namespace tovra::bridge
