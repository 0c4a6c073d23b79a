/*
 * Backend that answers without contacting anything: availability is empty and each request fails
 * at once with a fixed message.
 */
#include "bridge/language_model.h"

namespace tovra::bridge {

std::optional<ModelAvailability> AbsentLanguageModel::availability() { return std::nullopt; }

std::expected<std::string, std::string> AbsentLanguageModel::respond(std::string_view, std::string_view) {
    return std::unexpected(std::string("This system has no on-device language model"));
}

}  // namespace tovra::bridge
