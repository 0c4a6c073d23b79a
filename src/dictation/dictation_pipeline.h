#pragma once
// One finished recording turned into delivered text: configuration, engine
// and model choice, transcription, the companion note beside the recording,
// and the paste at the cursor when automatic pasting is on.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "app_handle/app_handle.h"
#include "core/runtime_config.h"
#include "dictation/dictation_manager.h"
#include "dictation/dictation_state_machine.h"

namespace tovra::dictation {

// The error of a pipeline that ended because its stop token was requested;
// never shown.
inline constexpr std::string_view dictation_cancelled = "__dictation_cancelled__";

// The trimmed transcript with the paste's result when it was pasted, or an
// error text. A stop request ends the waits for the transcription and the
// paste at once; the transcription's own work then runs to its end on the
// blocking pool and its result is dropped.
std::expected<DictationOutcome, std::string> run_dictation_pipeline(app::AppHandle app, AudioReadyPayload payload,
                                                               std::stop_token stop);

// The model a configuration names: its own path when that is set, not
// blank and exists as written; else the first existing default under the
// models folder (none when that folder is unknown).
std::optional<std::string> whisper_model_path(const core::RuntimeConfig& config,
                                              const std::optional<std::filesystem::path>& models);
std::optional<std::string> parakeet_model_path(const core::RuntimeConfig& config,
                                               const std::optional<std::filesystem::path>& models);
// The configured language, or none for absent, exactly "auto", or blank.
std::optional<std::string> whisper_language(const core::RuntimeConfig& config);

// The recording's path with its last extension replaced by "md".
std::filesystem::path companion_note_path(const std::filesystem::path& recording);

// "2024-05-01T09:30:00+00:00", with ".123", ".123456" or ".123456789" when
// the sub-second part is not zero (the shortest of the three that is exact).
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// The note's whole text: front matter, then the transcript and a line feed.
std::string companion_note_text(std::string_view recording_id, std::string_view timestamp,
                                std::string_view transcript);

// Writes beside the target and renames into place, so that readers see the
// old note or the new one, never a part of one. The error is the system's.
std::expected<void, std::string> write_companion_note(const std::filesystem::path& note, std::string_view text);

}  // namespace tovra::dictation
