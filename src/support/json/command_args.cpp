/*
 * Builds the rejection texts of a command call and finds arguments by key; the header's templates
 * look the key up first and wrap a missing-key or decoding failure in invalid_args.
 */
#include "support/json/command_args.h"

#include <format>

namespace tovra::json {

std::string invalid_args(std::string_view key, std::string_view command, std::string_view failure) {
    return std::format("invalid args `{}` for command `{}`: {}", key, command, failure);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return std::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_rejection(std::string_view command, std::string_view key) {
    return invalid_args(
        key, command,
        std::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
}

const nlohmann::json* find_argument(const nlohmann::json& arguments, std::string_view key) {
    if (!arguments.is_object()) return nullptr;
    const auto it = arguments.find(key);
    // The pointer refers into `arguments`, which must outlive it; a key that holds null still
    // gives a non-null pointer.
    return it == arguments.end() ? nullptr : &*it;
}

}  // namespace tovra::json
