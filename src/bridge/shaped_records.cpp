/*
 * Converts the two records from and to JSON text. Decoding parses without exceptions, then reads
 * the required keys one after another into a local record, which is returned only if each of them
 * had the right type. Encoding fills an object in a fixed key order and hands it to one writer,
 * which turns the library's exception into an error value.
 */
#include "bridge/shaped_records.h"

#include <nlohmann/json.hpp>

namespace tovra::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::optional<json> parse_object(std::string_view text) {
    // With exceptions off, bad syntax yields a value of the discarded kind. Text after the closing
    // brace also counts as bad syntax, so an object followed by a remark is refused.
    json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) return std::nullopt;  // a failed parse is "discarded", not an object
    return std::optional<json>(std::move(value));
}

bool read_string(const json& object, const char* key, std::string& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    out = found->get<std::string>();
    return true;
}

// On a wrong element this returns false with the earlier ones already in `out`; ["a", 1] leaves
// "a" there. Callers must drop the record on false, as both decoders do.
bool read_strings(const json& object, const char* key, std::vector<std::string>& out) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array()) return false;
    out.clear();
    out.reserve(found->size());
    for (const auto& element : *found) {
        if (!element.is_string()) return false;
        out.push_back(element.get<std::string>());
    }
    return true;
}

// Compact text with "/" escaped. A slash can only stand inside a string here
// (keys hold none, and escapes are written with hex digits), so escaping
// every slash of the dumped text is exact.
std::expected<std::string, std::string> write(const ordered_json& value) {
    std::string text;
    // dump() throws when a string is not well-formed UTF-8; that is the failure reported to the
    // caller.
    try {
        text = value.dump();
    } catch (const json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // The value a/b is written as a\/b, which JSON readers decode back to a/b.
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

}  // namespace

std::optional<ListSpec> decode_list_spec(std::string_view text) {
    const auto object = parse_object(text);
    if (!object) return std::nullopt;
    ListSpec list;
    if (!read_string(*object, "introduction", list.introduction) || !read_strings(*object, "items", list.items))
        return std::nullopt;
    return list;
}

std::optional<PromptSpec> decode_prompt_spec(std::string_view text) {
    const auto object = parse_object(text);
    if (!object) return std::nullopt;
    PromptSpec prompt;
    if (!read_string(*object, "task", prompt.task) || !read_string(*object, "context", prompt.context) ||
        !read_strings(*object, "constraints", prompt.constraints) ||
        !read_string(*object, "outputFormat", prompt.output_format))
        return std::nullopt;
    return prompt;
}

std::expected<std::string, std::string> encode(const ListSpec& list) {
    ordered_json value = ordered_json::object();
    value["introduction"] = list.introduction;
    value["items"] = list.items;
    return write(value);
}

std::expected<std::string, std::string> encode(const PromptSpec& prompt) {
    // The ordered object keeps keys as inserted; the library's plain object would sort them and
    // put "constraints" first and "task" last. The order of these assignments is therefore the
    // order in the output.
    ordered_json value = ordered_json::object();
    value["task"] = prompt.task;
    value["context"] = prompt.context;
    value["constraints"] = prompt.constraints;
    value["outputFormat"] = prompt.output_format;
    return write(value);
}

}  // namespace tovra::bridge
