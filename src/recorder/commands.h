#pragma once
// The recorder's commands for the user interface and the start-up warm-up.
// Each command logs its line, takes the recorder lock, runs one recorder
// operation while holding it (every wait included) and returns the value or
// the operation's error text. The dispatcher parses the camelCase arguments
// named beside each function and turns the value into JSON.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio_host.h"
#include "recorder/recorder_state.h"
#include "support/guarded.h"

namespace tovra::recorder {

// The managed state of the recorder: a poisoning lock around RecorderState.
// Destroying it stops the capture worker.
class AppData {
public:
    // Over the system's audio host (PortAudio); nothing is opened yet.
    AppData();
    explicit AppData(std::shared_ptr<platform::AudioHost> host);

    Guarded<RecorderState>& recorder() noexcept { return recorder_; }

private:
    Guarded<RecorderState> recorder_;
};

// `init_recording_session` {deviceIdentifier*, recordingId*, outputFolder*,
// sampleRate (number or null)} -> null. A missing output folder is created
// with its parents.
std::expected<void, std::string> init_recording_session(AppData& app, const std::string& device_identifier,
                                                        const std::string& recording_id,
                                                        const std::string& output_folder,
                                                        std::optional<std::uint32_t> sample_rate);

// `start_recording` {} -> null.
std::expected<void, std::string> start_recording(AppData& app);

// `stop_recording` {} -> RecordingResult as {"audioData": [], "sampleRate",
// "channels", "durationSeconds", "filePath": string or null}.
std::expected<RecordingResult, std::string> stop_recording(AppData& app);

// `cancel_recording` {} -> null.
std::expected<void, std::string> cancel_recording(AppData& app);

// `close_recording_session` {} -> null. Finalises the session's file and
// forgets its path; the worker stops delivering to that writer.
std::expected<void, std::string> close_recording_session(AppData& app);

// `get_current_recording_id` {} -> string or null.
std::expected<std::optional<std::string>, std::string> get_current_recording_id(AppData& app);

// `enumerate_recording_devices` {} -> array of strings.
std::expected<std::vector<std::string>, std::string> enumerate_recording_devices(AppData& app);

// At the process's end: a recording still in progress is discarded (its
// file removed, as a cancel does: no note would ever be written for it), a
// finished one is left as it is, and the capture worker is stopped. Never
// fails; a poisoned lock is logged.
void finish_at_exit(AppData& app);

// Started once at start-up: warms the default device at 16000 Hz so that the
// first dictation already has a stream and a pre-roll. Failures are logged.
void audio_warm_up_task(AppData& app);

}  // namespace tovra::recorder
