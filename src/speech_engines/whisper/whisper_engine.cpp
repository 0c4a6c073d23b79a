/*
 * Loads a Whisper model through whisper.cpp and turns sample buffers into timed segments and one
 * joined transcript. Loading creates a context and then a decoding state from it, and stores them
 * with the path once both exist. A transcription converts the parameters, runs the decode on that
 * state, reads the segments back out of it and assembles them. Failures are returned as error
 * values with a message.
 */
#include "speech_engines/whisper/whisper_engine.h"

#include <ggml-backend.h>

#include <climits>
#include <format>
#include <mutex>
#include <string_view>
#include <utility>

#include "speech_engines/whisper/decode_threads.h"
#include "support/utf8.h"

namespace tovra::speech_engines {
namespace {

std::unexpected<EngineError> fail(std::string message) { return std::unexpected(EngineError{std::move(message)}); }

// whisper.cpp takes C strings, which end at the first null byte, so a longer text would be cut
// short without notice. The index counts bytes from zero: "en", a null byte and "x" report 2.
std::optional<EngineError> null_byte_error(std::string_view text) {
    if (auto at = text.find('\0'); at != std::string_view::npos)
        return EngineError{std::format("A null byte was detected in a user-provided string. Index: {}", at)};
    return std::nullopt;
}

constexpr std::string_view context_failed = "Failed to create a new whisper context.";

// ggml's compute back ends (the CPU one included) are plug-ins in this build
// of the library; without them there is no device to load a model onto.
void load_compute_backends_once() {
    // Engines that load their first models at the same time wait here for a single registration;
    // later calls do nothing.
    static std::once_flag loaded;
    std::call_once(loaded, [] { ggml_backend_load_all(); });
}

}  // namespace

std::expected<whisper_full_params, EngineError> whisper_full_params_for(const WhisperInferenceParams& params) {
    for (const auto* text : {&params.language, &params.initial_prompt})
        if (*text)
            if (auto error = null_byte_error(**text)) return std::unexpected(std::move(*error));

    // The presence of `patience` decides, not its value. Default parameters hold -1.0, so they
    // select beam search with 3 beams.
    const bool beam_search = params.patience.has_value();
    whisper_full_params full = whisper_full_default_params(beam_search ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY);
    if (beam_search) {
        full.beam_search.beam_size = params.beam_size;
        full.beam_search.patience = *params.patience;
    } else {
        full.greedy.best_of = params.beam_size;
    }
    full.language = params.language ? params.language->c_str() : nullptr;
    full.translate = params.translate;
    full.print_special = params.print_special;
    full.print_progress = params.print_progress;
    full.print_realtime = params.print_realtime;
    full.print_timestamps = params.print_timestamps;
    full.suppress_blank = params.suppress_blank;
    full.suppress_nst = params.suppress_nst;
    full.no_speech_thold = params.no_speech_thold;
    if (params.initial_prompt) full.initial_prompt = params.initial_prompt->c_str();
    return full;
}

std::expected<TranscriptionResult, EngineError> assemble_whisper_transcript(std::span<const RawWhisperSegment> raw) {
    std::vector<TranscriptionSegment> segments;
    segments.reserve(raw.size());
    std::string joined;
    for (const RawWhisperSegment& segment : raw) {
        // This must come before the std::string is built, which is undefined for a null pointer.
        // One such segment fails the whole transcript.
        if (segment.text == nullptr) return fail("Whisper returned a null pointer.");
        std::string text = segment.text;
        // Appended before `text` is moved into the segment below. The times there become seconds,
        // so a `t0` of 150 is stored as 1.5.
        joined += text;
        segments.push_back({static_cast<float>(segment.t0) / 100.0f, static_cast<float>(segment.t1) / 100.0f,
                            std::move(text)});
    }
    // Checked before trimming, so the index in either message counts bytes from the start of the
    // joined text, leading white space included.
    if (auto error = find_utf8_error(joined)) {
        if (error->error_len)
            return fail(std::format("Invalid UTF-8 detected in a string from Whisper. Index: {}, Length: {}.",
                                    error->valid_up_to, *error->error_len));
        return fail(std::format("Invalid UTF-8 detected in a string from Whisper. Index: {}.", error->valid_up_to));
    }
    return TranscriptionResult{std::string(trim_white_space(joined)), std::move(segments)};
}

// Memberwise assignment would replace the old context while the old state still existed, so
// unload_model first releases both in the right order. The self-check keeps an engine assigned to
// itself from dropping its own model.
WhisperEngine& WhisperEngine::operator=(WhisperEngine&& other) noexcept {
    if (this != &other) {
        unload_model();
        loaded_model_path_ = std::move(other.loaded_model_path_);
        context_ = std::move(other.context_);
        state_ = std::move(other.state_);
    }
    return *this;
}

std::expected<void, EngineError> WhisperEngine::load_model_with_params(const std::string& model_path,
                                                                        const WhisperModelParams& params) {
    if (auto error = null_byte_error(model_path)) return std::unexpected(std::move(*error));

    whisper_context_params context_params{};
    context_params.use_gpu = params.use_gpu;
    context_params.flash_attn = false;
    context_params.gpu_device = 0;
    context_params.dtw_token_timestamps = false;
    context_params.dtw_aheads_preset = WHISPER_AHEADS_NONE;
    context_params.dtw_n_top = -1;
    context_params.dtw_aheads = {0, nullptr};
    context_params.dtw_mem_size = 128 * 1024 * 1024;

    load_compute_backends_once();
    // The new handles stay in locals until both exist, so a failed load frees them and leaves the
    // current model in place. The price is that the old and the new model are both in memory until
    // unload_model below.
    std::unique_ptr<whisper_context, ContextDeleter> context(
        whisper_init_from_file_with_params_no_state(model_path.c_str(), context_params));
    if (!context) return fail(std::string(context_failed));
    std::unique_ptr<whisper_state, StateDeleter> state(whisper_init_state(context.get()));
    if (!state) return fail(std::string(context_failed));

    unload_model();
    context_ = std::move(context);
    state_ = std::move(state);
    loaded_model_path_ = model_path;
    return {};
}

std::expected<TranscriptionResult, EngineError> WhisperEngine::transcribe_samples(
    std::vector<float> samples, std::optional<WhisperInferenceParams> params) {
    if (!state_) return fail(std::string(model_not_loaded_message));

    // This local owns the language and prompt text that `full` points to, so it has to live until
    // the decode returns.
    const WhisperInferenceParams chosen = params ? std::move(*params) : WhisperInferenceParams{};
    auto full = whisper_full_params_for(chosen);
    if (!full) return std::unexpected(std::move(full.error()));

    if (samples.empty()) return fail("Input sample buffer was empty.");
    // whisper.cpp counts samples in an int; more would wrap (about 37 hours).
    if (samples.size() > static_cast<std::size_t>(INT_MAX))
        return fail(std::format("Input sample buffer is too long: {} samples.", samples.size()));

    // This can sleep for 50 ms when there is no usable mark, so it follows the input checks and
    // refused input returns without that wait.
    full->n_threads = decode_threads_now();
    const int code = whisper_full_with_state(context_.get(), state_.get(), *full, samples.data(),
                                             static_cast<int>(samples.size()));
    if (code == -7) {
        // whisper.cpp frees the state itself when it cannot grow the
        // decoder's cache; take a fresh one so the engine stays usable.
        (void)state_.release();
        // The pointer is already empty here, so reset frees nothing and the old state is not freed
        // twice.
        state_.reset(whisper_init_state(context_.get()));
        // Without a state no decode can run, so the whole model is dropped and later calls get the
        // not-loaded message. Even with a fresh state, this call still fails with code -7 in the
        // default case below.
        if (!state_) unload_model();
    }
    switch (code) {
        case 0: break;
        case -1: return fail("Failed to calculate the spectrogram for some reason.");
        case 7: return fail("Failed to run the encoder.");
        case 8: return fail("Failed to run the decoder.");
        default: return fail(std::format("Generic whisper error. Varies depending on the function. Error code: {}", code));
    }

    const int count = whisper_full_n_segments_from_state(state_.get());
    std::vector<RawWhisperSegment> raw;
    // A negative count cast to size_t would ask for an enormous reservation.
    raw.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i)
        raw.push_back({whisper_full_get_segment_text_from_state(state_.get(), i),
                       whisper_full_get_segment_t0_from_state(state_.get(), i),
                       whisper_full_get_segment_t1_from_state(state_.get(), i)});
    // The raw texts point into the state's memory; assembly copies them before the state is used
    // again.
    return assemble_whisper_transcript(raw);
}

void WhisperEngine::unload_model() noexcept {
    // The state goes before the context it was made from. Empty pointers skip their deleters, so a
    // call on an engine that is unloaded or moved from frees nothing.
    loaded_model_path_.reset();
    state_.reset();
    context_.reset();
}

}  // namespace tovra::speech_engines
