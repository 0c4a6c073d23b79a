#pragma once
// Whisper models in GGML format on whisper.cpp: one context with one decoding
// state per loaded model, a full transcription per call. An engine must not
// be used by two threads at once; the model manager's engine slot ensures it.

#include <whisper.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "speech_engines/engine.h"

namespace tovra::speech_engines {

struct WhisperModelParams {
    bool use_gpu = true;
};

// Absent `patience` selects greedy decoding with best-of `beam_size`;
// present, beam search with `beam_size` beams and that patience.
struct WhisperInferenceParams {
    std::optional<std::string> language;  // none: whisper.cpp detects it
    bool translate = false;
    bool print_special = false;
    bool print_progress = false;
    bool print_realtime = false;
    bool print_timestamps = false;
    bool suppress_blank = true;
    bool suppress_nst = true;
    float no_speech_thold = 0.2f;
    std::optional<std::string> initial_prompt;
    std::int32_t beam_size = 3;
    std::optional<float> patience = -1.0f;
};

// whisper.cpp's parameters for one call. The language and prompt pointers
// point into `params`, which must outlive the result. Fails when the
// language or the prompt holds a NUL character.
std::expected<whisper_full_params, EngineError> whisper_full_params_for(const WhisperInferenceParams& params);

// One segment as whisper.cpp hands it out: text (possibly null) and times in
// hundredths of a second.
struct RawWhisperSegment {
    const char* text = nullptr;
    std::int64_t t0 = 0;
    std::int64_t t1 = 0;
};

// Joins the segment texts without separator, checks the joined text for
// well-formed UTF-8 (a character may be split across two segments), and
// trims white space off the transcript; segments keep their own texts.
std::expected<TranscriptionResult, EngineError> assemble_whisper_transcript(std::span<const RawWhisperSegment> segments);

class WhisperEngine {
public:
    using ModelParams = WhisperModelParams;
    using InferenceParams = WhisperInferenceParams;

    WhisperEngine() = default;
    WhisperEngine(WhisperEngine&&) noexcept = default;
    WhisperEngine& operator=(WhisperEngine&& other) noexcept;
    ~WhisperEngine() { unload_model(); }

    // Replaces any model loaded before; on failure the engine stays as it was.
    std::expected<void, EngineError> load_model_with_params(const std::string& model_path, const WhisperModelParams& params);

    std::expected<TranscriptionResult, EngineError> transcribe_samples(std::vector<float> samples,
                                                                        std::optional<WhisperInferenceParams> params);

    void unload_model() noexcept;

    const std::optional<std::string>& loaded_model_path() const noexcept { return loaded_model_path_; }

private:
    struct ContextDeleter {
        void operator()(whisper_context* context) const noexcept { whisper_free(context); }
    };
    struct StateDeleter {
        void operator()(whisper_state* state) const noexcept { whisper_free_state(state); }
    };

    std::optional<std::string> loaded_model_path_;
    // Declared after the context so that it is released first.
    std::unique_ptr<whisper_context, ContextDeleter> context_;
    std::unique_ptr<whisper_state, StateDeleter> state_;
};

static_assert(TranscriptionEngine<WhisperEngine>);

}  // namespace tovra::speech_engines
