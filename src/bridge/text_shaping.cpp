/*
 * Holds the fixed instructions for the model and the text work done on plain strings around it.
 * Fence removal prepares an answer for the strict JSON decoder. The heuristic parser builds a list
 * line by line instead: each line is trimmed, cut into grapheme clusters, tested for a bullet,
 * then for a number, and otherwise treated as plain text. The last function builds a prompt record
 * from the input alone.
 */
#include "bridge/text_shaping.h"

#include <optional>
#include <vector>

#include "bridge/unicode_text.h"
#include "support/utf8.h"

namespace tovra::bridge {

const std::string_view clean_up_instructions =
    "You are a helpful assistant. Rewrite the following speech transcript to be clean, professional, and "
    "readable, removing filler words, stuttering, and repetitions. Keep the core meaning, tone, and details "
    "intact. Return only the cleaned text.";

// The key names here must match those decode_list_spec looks up; an answer using another name for
// either key is rejected there.
const std::string_view list_shaping_instructions =
    "You are a helpful assistant. Parse the input speech transcript and structure it into a JSON object "
    "matching this schema:\n"
    "{\n"
    "  \"introduction\": \"The introduction stem or lead-in text of the list, e.g. 'grocery list:' or 'I need "
    "to do:'\",\n"
    "  \"items\": [\"item 1\", \"item 2\"]\n"
    "}\n"
    "Return ONLY the raw JSON object. Do not include any conversational text, explanations, or markdown "
    "formatting outside of the JSON.";

// All four keys named here are required by decode_prompt_spec, so a change has to be made in both
// places.
const std::string_view prompt_shaping_instructions =
    "You are a helpful assistant. Parse the input speech transcript and structure it into a prompt "
    "specification JSON object matching this schema:\n"
    "{\n"
    "  \"task\": \"The main task or instruction the prompt should execute\",\n"
    "  \"context\": \"The context or background information for the task\",\n"
    "  \"constraints\": [\"Specific constraint 1\", \"Specific constraint 2\"],\n"
    "  \"outputFormat\": \"The expected output format of the response\"\n"
    "}\n"
    "Return ONLY the raw JSON object. Do not include any conversational text, explanations, or markdown "
    "formatting outside of the JSON.";

namespace {

constexpr std::string_view fence = "```";
constexpr std::string_view json_fence = "```json";

// The item of a bulleted line: what follows the bullet, trimmed (possibly
// empty).
std::optional<std::string_view> bulleted_item(std::string_view line, const std::vector<std::string_view>& chars) {
    const std::string_view first = chars.front();
    // The whole first cluster is compared, so a hyphen carrying a combining mark is no bullet.
    // Cutting by its size removes one byte for "-" but three for "•".
    if (first != "-" && first != "*" && first != "\u2022") return std::nullopt;
    return trim_white_space(line.substr(first.size()));
}

// The item of a numbered line. A line counts as numbered only when its
// numerals are followed by "." or ")" and then white space, so that a line
// such as "3.5 kg of flour" stays whole instead of losing its "3.".
std::optional<std::string_view> numbered_item(std::string_view line, const std::vector<std::string_view>& chars) {
    std::size_t i = 0;
    while (i < chars.size() && is_numeric(first_code_point(chars[i]))) ++i;
    // At least one numeral is needed, and two more characters after the numerals: the mark and the
    // white space. A bare "3." therefore stays a plain line.
    if (i == 0 || i + 1 >= chars.size()) return std::nullopt;
    if (chars[i] != "." && chars[i] != ")") return std::nullopt;
    if (!is_white_space(first_code_point(chars[i + 1]))) return std::nullopt;
    // The clusters are views into `line`, so the pointer difference is a byte offset. For "12)
    // eggs", i stops at 2, chars[3] is the space at byte 3, and trimming leaves "eggs".
    return trim_white_space(line.substr(static_cast<std::size_t>(chars[i + 1].data() - line.data())));
}

}  // namespace

std::string strip_code_fences(std::string_view text) {
    text = trim_white_space(text);
    // The longer fence is tested first; since it also begins with the shorter one, the other order
    // would leave "json" in front of the text.
    if (text.starts_with(json_fence))
        text.remove_prefix(json_fence.size());
    else if (text.starts_with(fence))
        text.remove_prefix(fence.size());
    if (text.ends_with(fence)) text.remove_suffix(fence.size());
    return std::string(trim_white_space(text));
}

ListSpec parse_list_heuristically(std::string_view input, std::string_view output) {
    const std::string_view source = trim_white_space(output).empty() ? input : output;
    ListSpec list;
    for (const std::string_view piece : split_at_line_breaks(source)) {
        const std::string_view line = trim_white_space(piece);
        if (line.empty()) continue;
        // The empty-line check above guarantees at least one cluster, which bulleted_item relies
        // on when it takes the front one.
        const auto chars = characters(line);
        // Only one marker is removed: "- 2. milk" is taken as a bullet and gives the item "2.
        // milk".
        auto item = bulleted_item(line, chars);
        if (!item) item = numbered_item(line, chars);
        // This tests whether a marker was found, not whether text follows it, so a lone "-" adds
        // an empty item. The lines "To buy", "today", "- milk", "bread" give the introduction "To
        // buy today" and the items "milk" and "bread".
        if (item) {
            list.items.emplace_back(*item);
        } else if (list.introduction.empty()) {
            list.introduction = line;
        } else if (list.items.empty()) {
            list.introduction += ' ';
            list.introduction += line;
        } else {
            list.items.emplace_back(line);
        }
    }
    if (list.introduction.empty()) list.introduction = "List:";
    return list;
}

PromptSpec fallback_prompt(std::string_view input) {
    return PromptSpec{.task = std::string(input), .context = {}, .constraints = {}, .output_format = {}};
}

}  // namespace tovra::bridge
