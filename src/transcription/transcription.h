#pragma once
// Transcription of a whole audio file: normalisation to 16 kHz mono,
// extraction with silence trimming, the engine from the model manager, one
// decode under the engine slot, and clean-up of the text. Used by the
// transcription command and by the dictation pipeline, which share the
// manager and so decode one at a time.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "speech_engines/parakeet/parakeet_engine.h"
#include "speech_engines/whisper/whisper_engine.h"
#include "transcription/error.h"
#include "transcription/external_converter.h"
#include "transcription/model_manager.h"

namespace tovra::transcription {

// The decode parameters of a transcription: beam search with 2 beams and
// patience 1.0, blank and non-speech tokens suppressed, no-speech threshold
// 0.2, nothing printed.
speech_engines::WhisperInferenceParams whisper_transcription_params(std::optional<std::string> language,
                                                                   std::optional<std::string> initial_prompt,
                                                                   bool translate);

// The trimmed transcript; for Kannada and Telugu without translation, in the
// language's own script. Audio without samples gives an empty transcript
// without loading a model. Failures: the normalisation's and extraction's
// AudioReadError / FfmpegNotFoundError, ModelLoadError from the manager,
// TranscriptionError from the engine or when the decode step faults.
std::expected<std::string, TranscriptionError> transcribe_whisper_body(
    std::vector<std::uint8_t> audio_data, std::string model_path, std::optional<std::string> language,
    std::optional<std::string> initial_prompt, bool translate, ModelManager& manager,
    const ExternalConverter& converter = {});

// Arguments of the `transcribe_audio_whisper` command, as the dispatcher
// decodes them from "audioData", "modelPath", "language", "initialPrompt"
// and "translate" (absent or null: false).
struct TranscribeAudioWhisperArgs {
    std::vector<std::uint8_t> audio_data{};
    std::string model_path{};
    std::optional<std::string> language{};
    std::optional<std::string> initial_prompt{};
    std::optional<bool> translate{};
};

// Answers the transcript (a JSON string) or rejects with the error's
// {name, message} object.
std::expected<std::string, TranscriptionError> transcribe_audio_whisper(TranscribeAudioWhisperArgs args,
                                                                        ModelManager& manager);

// The trimmed transcript of a Parakeet model folder, decoded with sentence
// timestamps (which are dropped). Audio without samples gives an empty
// transcript without loading a model. Failures as for Whisper.
std::expected<std::string, TranscriptionError> transcribe_parakeet_body(std::vector<std::uint8_t> audio_data,
                                                                        std::string model_path, ModelManager& manager,
                                                                        const ExternalConverter& converter = {});

// Arguments of the `transcribe_audio_parakeet` command: "audioData" and
// "modelPath".
struct TranscribeAudioParakeetArgs {
    std::vector<std::uint8_t> audio_data{};
    std::string model_path{};
};

std::expected<std::string, TranscriptionError> transcribe_audio_parakeet(TranscribeAudioParakeetArgs args,
                                                                         ModelManager& manager);

}  // namespace tovra::transcription
