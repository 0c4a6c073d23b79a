/*
 * Turns a recorded file into a transcript, a note beside the recording and, when configured, a
 * paste. Control runs straight down run_dictation_pipeline on the caller's thread: settings, audio
 * bytes, model path, engine, note, paste. The first failure is returned as text, except that a
 * failed note is only logged. The engine runs on the blocking pool; the two threads share one
 * Pending, which the task fills through Delivery while transcribe_on_pool waits on it. The stop
 * token is checked between steps and passed into the waits, so a cancelled run can end before the
 * engine does.
 */
#include "dictation/dictation_pipeline.h"

#include <condition_variable>
#include <cstdint>
#include <format>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "core/runtime_config.h"
#include "dictation/dictation_state_machine.h"
#include "dictation/text_insertion.h"
#include "support/app_paths.h"
#include "support/debug_format.h"
#include "support/file_ops.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/utf8.h"
#include "transcription/indic.h"
#include "transcription/model_manager.h"
#include "transcription/transcription.h"

namespace tovra::dictation {
namespace {

namespace fs = std::filesystem;
using transcription::TranscriptionError;
using TranscriptionOutcome = std::expected<std::string, TranscriptionError>;

constexpr std::string_view log_target = "tovra_lib::dictation_state_machine";

std::unexpected<std::string> cancelled() { return std::unexpected(std::string(dictation_cancelled)); }

// A result that a blocking-pool task delivers and the pipeline awaits in a
// way that a stop request ends.
struct Pending {
    std::mutex mutex;
    // The _any variant is used because plain std::condition_variable has no wait that takes a stop
    // token.
    std::condition_variable_any ready;
    std::optional<TranscriptionOutcome> value;
    // Set under the mutex when the task's Delivery dies with nothing delivered; value then stays
    // empty, which is how the waiter tells the two endings apart.
    bool abandoned = false;
};

// The task's side: delivers once; dropped undelivered (the pool shut down
// before running it), it tells the waiter so.
class Delivery {
public:
    explicit Delivery(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}
    Delivery(const Delivery&) = delete;
    Delivery& operator=(const Delivery&) = delete;
    // After deliver() this does nothing, because finish() has already let go of pending_.
    ~Delivery() { finish(std::nullopt); }

    void deliver(TranscriptionOutcome outcome) { finish(std::move(outcome)); }

private:
    void finish(std::optional<TranscriptionOutcome> outcome) {
        if (!pending_) return;
        {
            std::lock_guard held(pending_->mutex);
            if (outcome)
                pending_->value = std::move(outcome);
            else
                pending_->abandoned = true;
        }
        // Notified after the lock is released, so the woken waiter need not block on it. The
        // shared pointer keeps Pending alive here even when a stop request has already sent the
        // waiter away.
        pending_->ready.notify_all();
        pending_.reset();
    }

    std::shared_ptr<Pending> pending_;
};

// The result has two layers: the outer error means that the wait was cancelled or the task never
// ran, the inner one is the engine's own failure. The caller words them differently.
template <class Transcribe>
std::expected<TranscriptionOutcome, std::string> transcribe_on_pool(app::AppHandle app, std::stop_token stop,
                                                                     Transcribe transcribe) {
    auto pending = std::make_shared<Pending>();
    auto delivery = std::make_shared<Delivery>(pending);
    app.runtime().spawn_blocking([delivery, transcribe = std::move(transcribe)]() mutable {
        try {
            delivery->deliver(transcribe());
        } catch (const std::exception& error) {
            // Turned into an ordinary engine error, so that the waiter gets the exception's text
            // instead of the "never run" message.
            delivery->deliver(std::unexpected(TranscriptionError::transcription_error(error.what())));
        }
    });
    // Leaves the task as the only owner. If this reference stayed, a task dropped by the pool
    // would not run the Delivery destructor, and the wait below would last until a stop request.
    delivery.reset();
    std::unique_lock held(pending->mutex);
    // The wait returns the predicate's value, so a result that is already there is kept even if a
    // stop has been requested; only a stop with nothing delivered gives cancelled().
    if (!pending->ready.wait(held, stop, [&] { return pending->value.has_value() || pending->abandoned; }))
        return cancelled();
    if (!pending->value) return std::unexpected(std::string("Transcription error: the transcription was never run"));
    return std::move(*pending->value);
}

// The error_code overload does not throw on a file system error: a path that cannot be examined
// counts as absent, and the search goes on to the next candidate.
bool entry_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

// The configured path when it is set, not blank and names something that
// exists; else the first existing fallback under the models folder.
std::optional<std::string> choose_model_path(const std::optional<std::string>& configured,
                                             const std::optional<fs::path>& models,
                                             std::initializer_list<std::string_view> fallbacks) {
    // A configured path that no longer exists is not an error here; the defaults below are tried
    // in its place.
    if (configured && !is_blank(*configured) && entry_exists(*configured)) return *configured;
    if (!models) return std::nullopt;
    // List order is preference: the first hit wins, even when later entries exist too.
    for (auto fallback : fallbacks) {
        const fs::path candidate = *models / fallback;
        if (entry_exists(candidate)) return candidate.string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> whisper_model_path(const core::RuntimeConfig& config,
                                              const std::optional<fs::path>& models) {
    return choose_model_path(config.whisperModelPath, models, {"whisper/ggml-small.bin", "whisper/ggml-base.en.bin"});
}

std::optional<std::string> parakeet_model_path(const core::RuntimeConfig& config,
                                               const std::optional<fs::path>& models) {
    return choose_model_path(config.parakeetModelPath, models, {"parakeet/parakeet-tdt-0.6b-v3-int8"});
}

std::optional<std::string> whisper_language(const core::RuntimeConfig& config) {
    const auto& configured = config.transcriptionLanguage;
    if (!configured || *configured == "auto" || is_blank(*configured)) return std::nullopt;
    return *configured;
}

fs::path companion_note_path(const fs::path& recording) {
    fs::path note = recording;
    // "/rec/take.1.wav" gives "/rec/take.1.md", and a name without an extension gains one:
    // "/rec/take" gives "/rec/take.md".
    note.replace_extension("md");
    return note;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
    using namespace std::chrono;
    const auto ns = time_point_cast<nanoseconds>(at);
    // floor rounds toward the past, so the fraction is not negative even before 1970: half a
    // second before the epoch becomes second -1 with a fraction of 500,000,000 ns.
    const auto seconds = floor<std::chrono::seconds>(ns);
    const auto fraction = (ns - seconds).count();
    std::string text = std::format("{:%Y-%m-%dT%H:%M:%S}", seconds);
    // Tries the coarsest unit first. 120,000,000 ns divides by a million and gives ".120"; 5,000
    // ns divides only by a thousand and gives ".000005"; 1,500 ns divides by neither and gives
    // ".000001500". The zero padding keeps the digits in their decimal places.
    if (fraction % 1'000'000 == 0) {
        if (fraction != 0) text += std::format(".{:03}", fraction / 1'000'000);
    } else if (fraction % 1'000 == 0) {
        text += std::format(".{:06}", fraction / 1'000);
    } else {
        text += std::format(".{:09}", fraction);
    }
    return text + "+00:00";
}

std::string companion_note_text(std::string_view recording_id, std::string_view timestamp,
                                std::string_view transcript) {
    // A new note has one moment for both recordedAt and updatedAt. The values go in as they are,
    // with no escaping.
    return std::format(
        "---\nid: {}\ntitle: ''\nrecordedAt: '{}'\nupdatedAt: '{}'\ntranscriptionStatus: DONE\n---\n{}\n",
        recording_id, timestamp, timestamp, transcript);
}

std::expected<void, std::string> write_companion_note(const fs::path& note, std::string_view text) {
    // Mode 0600 lets only the owning user read and write the note, which holds dictated text.
    if (auto written = replace_file(note, text, 0600); !written)
        return std::unexpected(os_error_text(written.error()));
    return {};
}

std::expected<DictationOutcome, std::string> run_dictation_pipeline(app::AppHandle app, AudioReadyPayload payload,
                                                                   std::stop_token stop) {
    if (stop.stop_requested()) return cancelled();
    logging::log_info(log_target, "[DictationStateMachine] Starting transcription for file: {}", payload.filePath);

    auto read = core::read_runtime_config_from_disk();
    // Two separate failures: the read itself can fail, or it can succeed and find no
    // configuration.
    if (!read) return std::unexpected(std::format("Failed to read runtime config: {}", read.error()));
    if (!*read) return std::unexpected(std::string("Config missing"));
    const core::RuntimeConfig config = std::move(**read);
    if (stop.stop_requested()) return cancelled();

    auto audio = read_whole_file_bytes(payload.filePath);
    if (!audio) return std::unexpected(std::format("Failed to read audio file: {}", os_error_text(audio.error())));

    // With no data directory this stays empty, and only a path set in the configuration can supply
    // a model.
    std::optional<fs::path> models;
    if (auto data_dir = app_data_dir()) models = *data_dir / "models";

    auto manager = app.try_state<transcription::ModelManager>();
    if (!manager) return std::unexpected(std::string("Model manager is not available"));

    std::expected<TranscriptionOutcome, std::string> outcome;
    const std::string& engine = config.transcriptionEngine;
    if (engine == "whisper" || engine == "whispercpp") {
        auto model = whisper_model_path(config, models);
        if (!model) return std::unexpected(std::string("Whisper model path not configured"));
        std::optional<std::string> language = whisper_language(config);
        // Must come before the task is built, since the capture list below moves language away.
        auto prompt = transcription::get_initial_prompt(language);
        const bool translate = config.transcriptionTranslate.value_or(false);
        // The closure owns the audio, the strings and its own copy of manager, because after a
        // stop request it can still be running when this function has returned. References to
        // locals would dangle.
        outcome = transcribe_on_pool(app, stop, [audio = std::move(*audio), model = std::move(*model),
                                                 language = std::move(language), prompt = std::move(prompt),
                                                 translate, manager]() mutable {
            return transcription::transcribe_whisper_body(std::move(audio), std::move(model), std::move(language),
                                                          std::move(prompt), translate, *manager);
        });
    } else if (engine == "parakeet") {
        auto model = parakeet_model_path(config, models);
        if (!model) return std::unexpected(std::string("Parakeet model path not configured"));
        outcome = transcribe_on_pool(app, stop, [audio = std::move(*audio), model = std::move(*model),
                                                 manager]() mutable {
            return transcription::transcribe_parakeet_body(std::move(audio), std::move(model), *manager);
        });
    } else {
        return std::unexpected(std::format("Unsupported transcription engine: {}", engine));
    }
    // Passed on without a prefix: the state machine recognises a cancelled run by comparing the
    // whole text with dictation_cancelled.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (!*outcome) return std::unexpected(std::format("Transcription error: {}", outcome->error().debug()));

    const std::string text(trim_white_space(**outcome));
    // A transcript of white space alone ends here, before a note is written or the clipboard is
    // touched.
    if (text.empty()) return std::unexpected(std::string("Transcription returned empty text"));

    const fs::path note = companion_note_path(payload.filePath);
    const std::string stamp = rfc3339_utc(std::chrono::system_clock::now());
    // Written before the paste, so the text is already on disk if pasting fails or is cancelled. A
    // failed write does not hold back the paste.
    if (auto written = write_companion_note(note, companion_note_text(payload.recordingId, stamp, text)); !written)
        logging::log_warn(log_target, "[DictationStateMachine] Failed to write companion md file: {}", written.error());
    else
        logging::log_info(log_target, "[DictationStateMachine] Wrote companion md file: {}", debug_path(note));

    if (stop.stop_requested()) return cancelled();
    if (!config.autoPasteEnabled) {
        logging::log_info(log_target, "[DictationStateMachine] auto-paste disabled; leaving transcript undelivered");
        return DictationOutcome{.text = text, .paste_result = std::nullopt};
    }
    // Sent straight to the windows, not through the loop: the loop's own status stays Processing,
    // which it requires before it publishes Completed.
    emit_dictation_state(
        app, {.status = DictationStatus::Pasting, .text = text, .error = std::nullopt, .paste_result = std::nullopt});
    if (stop.stop_requested()) return cancelled();
    auto pasted = paste_with_clipboard_restore(app, text, stop);
    if (!pasted) return std::unexpected(std::format("Paste failed: {}", pasted.error()));
    return DictationOutcome{.text = text, .paste_result = std::move(*pasted)};
}

}  // namespace tovra::dictation
