#pragma once
// The system's on-device language model, as the bridge uses it. A backend
// answers for one platform; where the platform has no such model at all, it
// says so through availability() and never reaches for one.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::bridge {

enum class ModelAvailability {
    available,
    device_not_eligible,
    intelligence_not_enabled,
    model_not_ready,
    unavailable_otherwise,
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;

    // Nothing when the system has no on-device model whatsoever.
    virtual std::optional<ModelAvailability> availability() = 0;

    // One request to a fresh session given `instructions`, with `prompt` as
    // the whole prompt and the model's default options. Blocks until the
    // model answers, which may take arbitrarily long; fails with the error's
    // description. Called from any thread, also concurrently.
    virtual std::expected<std::string, std::string> respond(std::string_view instructions,
                                                            std::string_view prompt) = 0;
};

// The backend for systems without an on-device model, Linux among them.
class AbsentLanguageModel final : public LanguageModel {
public:
    std::optional<ModelAvailability> availability() override;
    std::expected<std::string, std::string> respond(std::string_view instructions, std::string_view prompt) override;
};

}  // namespace tovra::bridge
