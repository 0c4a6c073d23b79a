/*
 * Turns recorded audio into text with either Whisper or Parakeet. Both bodies convert the bytes to
 * WAV, extract and trim the samples, decode them while holding a lease from the shared model
 * manager, and strip white space around the text. Whisper also takes a language, a prompt and a
 * translate flag, and may have its script normalised afterwards. Errors returned by a step are
 * passed up as TranscriptionError, and exceptions thrown by the decode step are caught in the
 * bodies and turned into the same type.
 */
#include "transcription/transcription.h"

#include <chrono>
#include <exception>
#include <utility>

#include "core/build_info.h"
#include "support/debug_format.h"
#include "support/logging/logging.h"
#include "support/logging/panic.h"
#include "support/utf8.h"
#include "transcription/audio_conversion.h"
#include "transcription/indic.h"
#include "transcription/sample_extraction.h"

namespace tovra::transcription {
namespace {

constexpr std::string_view log_target = "tovra_lib::transcription";
using logging::log_debug;
using logging::log_info;
using logging::log_warn;
using speech_engines::TranscriptionResult;
using speech_engines::WhisperEngine;
using speech_engines::WhisperInferenceParams;
using Steady = std::chrono::steady_clock;

struct DecodeOutcome {
    TranscriptionResult result;
    // Covers the engine call alone, without loading or waiting for the slot, so that the logged
    // rate reflects decoding speed.
    Steady::duration decode_time;
};

// The blocking step. Loading (or reusing) the engine and decoding happen under
// one hold of the engine slot, so that a concurrent request or the idle
// unload cannot take the engine away in between. A fault that escapes it
// leaves the slot poisoned; the next load clears it.
std::expected<DecodeOutcome, TranscriptionError> decode_whisper(std::vector<float> samples, const std::string& model_path,
                                                               WhisperInferenceParams params, ModelManager& manager) {
    const auto manager_started = Steady::now();
    auto lease = manager.lease<WhisperEngine>(model_path);
    // Every lease failure is reported as a load error, including a poisoned activity lock.
    if (!lease) return std::unexpected(TranscriptionError::model_load_error(std::move(lease.error())));
    // The time includes waiting for the engine slot, so a high value can mean that another
    // transcription was running rather than that a model was loaded.
    log_info(log_target, "[Telemetry] Model manager cache retrieval / loading took {}",
             debug_duration(Steady::now() - manager_started));
    // The beam size and patience are fixed text here and must be changed together with
    // whisper_transcription_params.
    log_info(log_target, "[Transcription] Whisper decode strategy=beam_search (beam_size=2, patience=1.0) target_arch={}",
             core::current_build_info().targetArch);

    const auto decode_started = Steady::now();
    auto result = lease->engine().transcribe_samples(std::move(samples), std::move(params));
    const auto decode_time = Steady::now() - decode_started;
    // An error the engine returns, unlike an exception, ends the lease normally: the slot is not
    // poisoned and the model stays loaded for the next request.
    if (!result) return std::unexpected(TranscriptionError::transcription_error(std::move(result.error().message)));
    return DecodeOutcome{std::move(*result), decode_time};
}

// The Parakeet twin of the blocking step, under one hold of the engine slot.
std::expected<TranscriptionResult, TranscriptionError> decode_parakeet(std::vector<float> samples,
                                                                      const std::string& model_path,
                                                                      ModelManager& manager) {
    // If the slot holds a Whisper engine, the lease unloads it first, so requests that alternate
    // between the two kinds load a model each time.
    auto lease = manager.lease<speech_engines::ParakeetEngine>(model_path);
    if (!lease) return std::unexpected(TranscriptionError::model_load_error(std::move(lease.error())));
    log_debug(log_target, "[Transcription] Parakeet model ready: {}", model_path);
    auto result = lease->engine().transcribe_samples(
        std::move(samples), speech_engines::ParakeetInferenceParams{speech_engines::TimestampGranularity::Segment});
    if (!result) return std::unexpected(TranscriptionError::transcription_error(std::move(result.error().message)));
    return std::move(*result);
}

// Called from inside the catch handlers, where the text of what() is still alive; the returned
// error holds its own formatted copy. By then unwinding has dropped the lease, so the engine slot
// is no longer locked while the crash is logged.
TranscriptionError decode_step_faulted(std::string_view what) {
    logging::crash_log_panic_hook({logging::unknown_location, what});
    return TranscriptionError::transcription_error(
        std::format("Spawn blocking failed: decode task panicked with message {}", debug_str(what)));
}

}  // namespace

// Only the language, the prompt and the translate flag vary by request; the rest is fixed here. A
// missing prompt stays missing, as no default for the language is filled in at this point.
WhisperInferenceParams whisper_transcription_params(std::optional<std::string> language,
                                                    std::optional<std::string> initial_prompt, bool translate) {
    WhisperInferenceParams params;
    params.language = std::move(language);
    params.translate = translate;
    params.initial_prompt = std::move(initial_prompt);
    // The four print switches are off because the text is taken from the returned result, not from
    // console output.
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_blank = true;
    params.suppress_nst = true;
    params.beam_size = 2;
    params.patience = 1.0f;
    params.no_speech_thold = 0.2f;
    return params;
}

// The manager and the converter are passed in, so the whole path can be run with substitutes for
// the external conversion. Arguments are taken by value and moved along step by step, so the audio
// is not copied between the stages here.
std::expected<std::string, TranscriptionError> transcribe_whisper_body(
    std::vector<std::uint8_t> audio_data, std::string model_path, std::optional<std::string> language,
    std::optional<std::string> initial_prompt, bool translate, ModelManager& manager, const ExternalConverter& converter) {
    const auto body_started = Steady::now();
    log_info(log_target,
             "[Transcription] starting Whisper transcription: audio_bytes={} model_path={} language={} translate={}",
             audio_data.size(), model_path, debug_optional(language), translate);

    const auto conversion_started = Steady::now();
    auto wav = convert_audio_for_whisper(std::move(audio_data), converter);
    if (!wav) return std::unexpected(std::move(wav.error()));
    log_debug(log_target, "[Transcription] audio conversion complete: wav_bytes={}", wav->size());
    auto samples = extract_samples_from_wav(std::move(*wav));
    if (!samples) return std::unexpected(std::move(samples.error()));
    log_info(log_target, "[Telemetry] Audio conversion & sample extraction took {}",
             debug_duration(Steady::now() - conversion_started));

    // Checked before the lease, so a recording without samples neither loads a model nor counts as
    // activity that would postpone the idle unload. It is a success with empty text, not an error.
    if (samples->empty()) {
        log_warn(log_target, "[Transcription] no samples extracted, returning empty transcription");
        return std::string();
    }

    // The language is copied, not moved, because the script normalisation after decoding still
    // needs it.
    auto params = whisper_transcription_params(language, std::move(initial_prompt), translate);
    // Starts as an error only because the variable must exist before the try block. The decode
    // step overwrites it or a handler returns, so the empty message does not reach the caller.
    std::expected<DecodeOutcome, TranscriptionError> outcome = std::unexpected(TranscriptionError::transcription_error(""));
    try {
        outcome = decode_whisper(std::move(*samples), model_path, std::move(params), manager);
    } catch (const std::exception& fault) {
        // The text of the exception is passed on here; the handler below catches whatever does not
        // derive from std::exception and has no text to offer.
        return std::unexpected(decode_step_faulted(fault.what()));
    } catch (...) {
        return std::unexpected(decode_step_faulted(logging::unknown_payload));
    }
    if (!outcome) return std::unexpected(std::move(outcome.error()));

    std::string text(trim_white_space(outcome->result.text));
    // Whisper translates into English, so translated text needs no change of script. The language
    // that counts is the one the caller gave: without it nothing is rewritten, whatever the engine
    // may have detected.
    if (!translate) text = normalize_indic_script(text, language);

    const auto decode_time = std::chrono::duration_cast<std::chrono::nanoseconds>(outcome->decode_time);
    // Whole seconds and the remainder are converted separately: 1,500,000,000 ns becomes 1 + 0.5.
    const auto seconds = static_cast<float>(decode_time.count() / 1'000'000'000) +
                         static_cast<float>(decode_time.count() % 1'000'000'000) / 1e9f;
    // A duration of zero would divide by zero, so the rate is then logged as 0. A text of size 30
    // decoded in 1.5 s gives 20.0.
    const float rate = decode_time.count() == 0 ? 0.0f : static_cast<float>(text.size()) / seconds;
    log_info(log_target, "[Telemetry] Whisper matrix decoding took {} for {} characters (approx. {:.1} chars/sec)",
             debug_duration(decode_time), text.size(), rate);
    log_info(log_target, "[Telemetry] Total transcribe_audio_whisper turnaround took {}",
             debug_duration(Steady::now() - body_started));
    return text;
}

std::expected<std::string, TranscriptionError> transcribe_audio_whisper(TranscribeAudioWhisperArgs args,
                                                                        ModelManager& manager) {
    // An absent translate flag means plain transcription. No converter is named, so the default of
    // the body's declaration applies.
    return transcribe_whisper_body(std::move(args.audio_data), std::move(args.model_path), std::move(args.language),
                                   std::move(args.initial_prompt), args.translate.value_or(false), manager);
}

// Follows the Whisper body up to decoding, but has no language to act on, so the trimmed text is
// returned without any change of script.
std::expected<std::string, TranscriptionError> transcribe_parakeet_body(std::vector<std::uint8_t> audio_data,
                                                                        std::string model_path, ModelManager& manager,
                                                                        const ExternalConverter& converter) {
    log_info(log_target, "[Transcription] starting Parakeet transcription: audio_bytes={} model_path={}",
             audio_data.size(), model_path);
    auto wav = convert_audio_for_whisper(std::move(audio_data), converter);
    if (!wav) return std::unexpected(std::move(wav.error()));
    log_debug(log_target, "[Transcription] audio conversion complete: wav_bytes={}", wav->size());
    auto samples = extract_samples_from_wav(std::move(*wav));
    if (!samples) return std::unexpected(std::move(samples.error()));
    log_debug(log_target, "[Transcription] extracted {} PCM samples for Parakeet engine", samples->size());

    if (samples->empty()) {
        log_warn(log_target, "[Transcription] no samples extracted, returning empty transcription");
        return std::string();
    }

    // Holds a placeholder error until the decode step assigns it, as in the Whisper body.
    std::expected<TranscriptionResult, TranscriptionError> result =
        std::unexpected(TranscriptionError::transcription_error(""));
    // Only decoding is guarded: an exception from the conversion or extraction above would pass
    // through to the caller.
    try {
        result = decode_parakeet(std::move(*samples), model_path, manager);
    } catch (const std::exception& fault) {
        return std::unexpected(decode_step_faulted(fault.what()));
    } catch (...) {
        return std::unexpected(decode_step_faulted(logging::unknown_payload));
    }
    if (!result) return std::unexpected(std::move(result.error()));

    std::string text(trim_white_space(result->text));
    log_info(log_target, "[Transcription] Parakeet transcription complete: characters={}", text.size());
    return text;
}

std::expected<std::string, TranscriptionError> transcribe_audio_parakeet(TranscribeAudioParakeetArgs args,
                                                                         ModelManager& manager) {
    return transcribe_parakeet_body(std::move(args.audio_data), std::move(args.model_path), manager);
}

}  // namespace tovra::transcription
