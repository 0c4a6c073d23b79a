#pragma once
// Arguments of the user interface's commands: each one is looked up by its
// key in the call's argument object and decoded by the rules of decode.h.
// A failure is the whole rejection text of the call:
//   invalid args `{key}` for command `{command}`: {failure}
// where the failure is "command {command} missing required key {key}" for
// an absent required argument, or the decoding message otherwise.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/json/decode.h"

namespace tovra::json {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view failure);

// The rejection for any key of a call whose payload is raw bytes instead of
// an argument object.
std::string bytes_payload_rejection(std::string_view command, std::string_view key);

// The argument's value, or null when the key is absent (or the arguments
// are not an object).
const nlohmann::json* find_argument(const nlohmann::json& arguments, std::string_view key);

std::string missing_required_key(std::string_view command, std::string_view key);

template <class T>
std::expected<T, std::string> required_argument(const nlohmann::json& arguments, std::string_view command,
                                                std::string_view key) {
    const nlohmann::json* value = find_argument(arguments, key);
    if (!value) return std::unexpected(invalid_args(key, command, missing_required_key(command, key)));
    auto decoded = from_value<T>(*value);
    if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error().text()));
    return std::move(*decoded);
}

// Absent and null both give no value.
template <class T>
std::expected<std::optional<T>, std::string> optional_argument(const nlohmann::json& arguments,
                                                               std::string_view command, std::string_view key) {
    const nlohmann::json* value = find_argument(arguments, key);
    if (!value) return std::optional<T>{};
    auto decoded = from_value<std::optional<T>>(*value);
    if (!decoded) return std::unexpected(invalid_args(key, command, decoded.error().text()));
    return std::move(*decoded);
}

}  // namespace tovra::json
