#pragma once
// Background recording: the native side records the microphone on its own
// for the dictation key, the buttons, the shortcuts and the tray.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app_handle/app_handle.h"
#include "support/guarded.h"

namespace tovra::dictation {

struct AudioReadyPayload {
    std::string recordingId;
    std::string filePath;
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    float durationSeconds = 0;

    bool operator==(const AudioReadyPayload&) const = default;
};

// {"recordingId","filePath","sampleRate","channels","durationSeconds"}; a
// duration that is not finite is written as null.
std::string audio_ready_json(const AudioReadyPayload& payload);

inline constexpr std::string_view audio_ready_event = "dictation:audio-ready";
inline constexpr std::string_view background_app_nap_reason = "Tovra Background Dictation";

// Managed object: the id of the running background recording.
class DictationManager {
public:
    Guarded<std::optional<std::string>>& active_recording_id() { return active_recording_id_; }

private:
    Guarded<std::optional<std::string>> active_recording_id_;
};

std::expected<void, std::string> start_native_dictation_for_app(app::AppHandle app);
std::expected<std::optional<AudioReadyPayload>, std::string> stop_native_dictation_for_app(app::AppHandle app);
std::expected<void, std::string> cancel_native_dictation_for_app(app::AppHandle app);
// Starts or stops as start_routed_dictation / stop_routed_dictation do.
std::expected<void, std::string> toggle_native_dictation_for_app(app::AppHandle app);
std::expected<void, std::string> sync_native_dictation_idle_for_app(app::AppHandle app);

// The roads for recordings driven outside the state machine (shortcuts,
// tray, commands). A successful start also sends Start to the machine so
// that it publishes "Recording"; a stop that produced a file hands the
// recording to the machine, which transcribes it and so ends the
// "Transcribing" status the stop left behind.
std::expected<void, std::string> start_routed_dictation(app::AppHandle app);
std::expected<std::optional<AudioReadyPayload>, std::string> stop_routed_dictation(app::AppHandle app);

}  // namespace tovra::dictation
