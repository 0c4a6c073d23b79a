#pragma once
// The two records the model is asked to produce, and their JSON form.
//
// Reading is strict: the text must be one JSON object holding every key with
// its type (a string, or an array of strings); null, numbers and missing keys
// fail, other keys are ignored. Writing is compact (no white space between
// tokens), keys in declaration order, text as UTF-8, and a forward slash
// inside a string written as "\/".

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::bridge {

struct ListSpec {
    std::string introduction;
    std::vector<std::string> items;

    bool operator==(const ListSpec&) const = default;
};

struct PromptSpec {
    std::string task;
    std::string context;
    std::vector<std::string> constraints;
    std::string output_format;  // "outputFormat"

    bool operator==(const PromptSpec&) const = default;
};

// Nothing when the text is not such a record.
std::optional<ListSpec> decode_list_spec(std::string_view json);
std::optional<PromptSpec> decode_prompt_spec(std::string_view json);

// Fails only on text that is not well-formed UTF-8.
std::expected<std::string, std::string> encode(const ListSpec& list);
std::expected<std::string, std::string> encode(const PromptSpec& prompt);

}  // namespace tovra::bridge
