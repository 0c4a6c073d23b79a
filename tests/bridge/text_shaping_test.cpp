/*
 * Covers the text steps around the model: removing a code fence from an answer, reading a list out
 * of plain text, building the fallback prompt, and the exact instruction texts. The list reader
 * takes an input and a model output and parses the output unless it is blank. Lines before the
 * first item form the introduction, and later lines become items even without a marker. Most
 * checks are tables of input and expected result, so a new rule is usually a new row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/text_shaping.h"

namespace tovra::bridge {
namespace {

TEST(BridgeCodeFences, RemovesOnlyAnEnclosingFence) {
    struct Case {
        std::string text;
        std::string stripped;
    };
    // The opening and closing fences are removed independently, so either may be missing. No line
    // break is needed after the opening one, and white space around the text goes too.
    const Case cases[] = {
        {"```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
        {"\n  ```\n[1]\n```  \n", "[1]"},
        {"```JSON\n{}\n```", "JSON\n{}"},           // only lower-case "json" goes with the fence
        {"{}\n```", "{}"},                          // a closing fence alone
        {"```json{}", "{}"},
        {"Here:\n```json\n{}\n```", "Here:\n```json\n{}"},  // an opening fence inside stays
        {"a ``` b", "a ``` b"},
        {"```", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_code_fences(c.text), c.stripped) << c.text;
}

TEST(BridgeListHeuristic, ReadsBulletsNumbersAndPlainLines) {
    struct Case {
        std::string text;
        ListSpec list;
    };
    // Several rules meet in these rows. Introduction lines are joined with one space, and "List:"
    // stands in when there are none. A bullet needs no space after it, so "-x" gives "x" and a
    // lone "-" gives an empty item. Blank lines are dropped, and U+2028 ends a line just as a
    // newline does. Without any marker the whole text is the introduction and the items stay
    // empty.
    const Case cases[] = {
        {"Groceries:\n- milk\n* eggs\n\u2022 bread\n1. butter", {"Groceries:", {"milk", "eggs", "bread", "butter"}}},
        {"Things to do\ntoday\n- wash\nthen rest", {"Things to do today", {"wash", "then rest"}}},
        {"-\n-x\n*  y  ", {"List:", {"", "x", "y"}}},
        {"12) eggs\n3.\tham\n\u0663. tea\n\u2460) jam", {"List:", {"eggs", "ham", "tea", "jam"}}},
        // Numerals count only before "." or ")" and white space: a decimal
        // number or a bare count stays part of the line.
        {"Baking:\n3.5 kg of flour\n2 eggs\n1.x", {"Baking: 3.5 kg of flour 2 eggs 1.x", {}}},
        {"Baking:\n- sugar\n3.5 kg of flour", {"Baking:", {"sugar", "3.5 kg of flour"}}},
        {"1) a. b\n2. c) d", {"List:", {"a. b", "c) d"}}},
        {"a\r\n\r\n- b\xE2\x80\xA8- c", {"a", {"b", "c"}}},
        {"-\xCC\x81 x", {"-\xCC\x81 x", {}}},  // a hyphen carrying an accent is no bullet
        {"", {"List:", {}}},
        {" \n\t", {"List:", {}}},
    };
    // The empty second argument counts as blank output, so the row's text is what gets parsed.
    for (const auto& c : cases) EXPECT_EQ(parse_list_heuristically(c.text, ""), c.list) << c.text;
}

TEST(BridgeListHeuristic, PrefersTheOutputUnlessItIsBlank) {
    EXPECT_EQ(parse_list_heuristically("- from input", "- from output"), (ListSpec{"List:", {"from output"}}));
    // White space alone is blank, so the parser turns to the input.
    EXPECT_EQ(parse_list_heuristically("- from input", " \n "), (ListSpec{"List:", {"from input"}}));
}

TEST(BridgeFallbackPrompt, TheInputIsTheTask) {
    EXPECT_EQ(fallback_prompt("write a haiku"), (PromptSpec{"write a haiku", "", {}, ""}));
}

// Splits at each newline and keeps empty pieces: "a\n" gives "a" and "". A stray newline at the
// end of an instruction text would therefore show up as an extra element.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        const auto end = text.find('\n', at);
        lines.emplace_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return lines;
        at = end + 1;
    }
}

// The texts are compared in full, so any change of wording has to be made here as well. Splitting
// the long ones makes a failure point at the line that differs.
TEST(BridgeInstructions, ExactTexts) {
    EXPECT_EQ(clean_up_instructions,
              "You are a helpful assistant. Rewrite the following speech transcript to be clean, professional, and "
              "readable, removing filler words, stuttering, and repetitions. Keep the core meaning, tone, and "
              "details intact. Return only the cleaned text.");
    // Both JSON instructions must end with this same sentence pair.
    const std::string closing =
        "Return ONLY the raw JSON object. Do not include any conversational text, explanations, or markdown "
        "formatting outside of the JSON.";
    EXPECT_EQ(lines_of(list_shaping_instructions),
              (std::vector<std::string>{
                  "You are a helpful assistant. Parse the input speech transcript and structure it into a JSON "
                  "object matching this schema:",
                  "{",
                  "  \"introduction\": \"The introduction stem or lead-in text of the list, e.g. 'grocery list:' or "
                  "'I need to do:'\",",
                  "  \"items\": [\"item 1\", \"item 2\"]",
                  "}",
                  closing,
              }));
    EXPECT_EQ(lines_of(prompt_shaping_instructions),
              (std::vector<std::string>{
                  "You are a helpful assistant. Parse the input speech transcript and structure it into a prompt "
                  "specification JSON object matching this schema:",
                  "{",
                  "  \"task\": \"The main task or instruction the prompt should execute\",",
                  "  \"context\": \"The context or background information for the task\",",
                  "  \"constraints\": [\"Specific constraint 1\", \"Specific constraint 2\"],",
                  "  \"outputFormat\": \"The expected output format of the response\"",
                  "}",
                  closing,
              }));
}

}  // namespace
}  // namespace tovra::bridge
