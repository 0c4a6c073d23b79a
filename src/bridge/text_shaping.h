#pragma once
// The bridge's own text work around the model: the instructions each
// operation gives it, the clean-up of its answers, and the results built
// without it when its answer is unusable or missing.

#include <string>
#include <string_view>

#include "bridge/shaped_records.h"

namespace tovra::bridge {

extern const std::string_view clean_up_instructions;
extern const std::string_view list_shaping_instructions;
extern const std::string_view prompt_shaping_instructions;

// The text without an enclosing code fence: trimmed, then a leading "```json"
// or "```" and a trailing "```" removed (exact and case-sensitive), then
// trimmed again. A fence anywhere else stays.
std::string strip_code_fences(std::string_view text);

// A list read from plain text: `output` when it holds more than white space,
// otherwise `input`. Lines beginning with "-", "*" or "•", and numbered lines
// ("1. milk", "2) eggs"), are items; plain lines before the first item make up
// the introduction, later ones are items. The introduction is "List:" when
// no plain line came before the items.
ListSpec parse_list_heuristically(std::string_view input, std::string_view output);

// The prompt built without the model: the input is the task, everything else
// is empty.
PromptSpec fallback_prompt(std::string_view input);

}  // namespace tovra::bridge
