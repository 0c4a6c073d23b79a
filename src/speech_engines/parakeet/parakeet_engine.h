#pragma once
// Parakeet TDT models behind the engine interface: one ParakeetModel per
// loaded folder, transcripts with segments at token, word or sentence
// granularity. Used by one thread at a time (the model manager's engine slot).

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "speech_engines/engine.h"
#include "speech_engines/parakeet/parakeet_model.h"

namespace tovra::speech_engines {

struct ParakeetModelParams {
    bool quantized = true;  // prefer the 8-bit encoder and decoder-joint files
};

enum class TimestampGranularity { Token = 0, Word = 1, Segment = 2 };

struct ParakeetInferenceParams {
    TimestampGranularity timestamp_granularity = TimestampGranularity::Token;
};

// Per-token start times to timed tokens, words or sentences. The last token
// lasts 0.05 s; a token with a leading space or U+2581 starts a word; a word
// containing '.', '?' or '!' ends its sentence.
std::vector<TranscriptionSegment> convert_timestamps(const TimestampedResult& result, TimestampGranularity granularity);

class ParakeetEngine {
public:
    using ModelParams = ParakeetModelParams;
    using InferenceParams = ParakeetInferenceParams;

    ParakeetEngine() = default;
    ParakeetEngine(ParakeetEngine&&) noexcept = default;
    ParakeetEngine& operator=(ParakeetEngine&&) noexcept = default;
    ~ParakeetEngine() = default;

    // Replaces any model loaded before; on failure the engine stays as it was.
    std::expected<void, EngineError> load_model_with_params(const std::string& model_path, const ParakeetModelParams& params);

    std::expected<TranscriptionResult, EngineError> transcribe_samples(std::vector<float> samples,
                                                                        std::optional<ParakeetInferenceParams> params);

    void unload_model() noexcept;

    const std::optional<std::string>& loaded_model_path() const noexcept { return loaded_model_path_; }

private:
    std::optional<std::string> loaded_model_path_;
    std::optional<ParakeetModel> model_;
};

static_assert(TranscriptionEngine<ParakeetEngine>);

}  // namespace tovra::speech_engines
