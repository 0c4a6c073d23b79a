#pragma once
// What every speech engine offers: load a model with the engine's own model
// parameters, transcribe 16 kHz mono samples with its own inference
// parameters (none: the engine's defaults), unload. Engines are chosen by
// kind at compile time (see transcription::LoadedEngine), not through a
// table of operations.

#include <concepts>
#include <expected>
#include <format>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::speech_engines {

struct TranscriptionSegment {
    float start = 0.0f;  // seconds from the first sample
    float end = 0.0f;
    std::string text;

    bool operator==(const TranscriptionSegment&) const = default;
};

struct TranscriptionResult {
    std::string text;
    std::optional<std::vector<TranscriptionSegment>> segments;

    bool operator==(const TranscriptionResult&) const = default;
};

// Callers use nothing but the message; it is the whole display text.
struct EngineError {
    std::string message;

    bool operator==(const EngineError&) const = default;
};

inline constexpr std::string_view model_not_loaded_message = "Model not loaded. Call load_model() first.";

template <class E>
concept TranscriptionEngine =
    std::movable<E> && std::default_initializable<E> &&
    requires(E engine, const std::string& model_path, const typename E::ModelParams& model_params,
             std::vector<float> samples, std::optional<typename E::InferenceParams> inference_params) {
        { engine.load_model_with_params(model_path, model_params) } -> std::same_as<std::expected<void, EngineError>>;
        {
            engine.transcribe_samples(std::move(samples), std::move(inference_params))
        } -> std::same_as<std::expected<TranscriptionResult, EngineError>>;
        { engine.unload_model() } noexcept;
    };

}  // namespace tovra::speech_engines

template <>
struct std::formatter<tovra::speech_engines::EngineError> : std::formatter<std::string_view> {
    auto format(const tovra::speech_engines::EngineError& error, std::format_context& context) const {
        return std::formatter<std::string_view>::format(error.message, context);
    }
};
