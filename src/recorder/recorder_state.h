#pragma once
// The one owner of microphone capture.
//
// RecorderState drives a long-lived capture worker and, per recording, a
// WAV writer thread (recorder/capture_worker.h) through channels; its
// caller holds the recorder lock for every operation, waits included.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio_host.h"
#include "recorder/capture_worker.h"
#include "support/channel.h"

namespace tovra::recorder {

// The value of stop_recording. JSON keys, in this order: "audioData" (always
// an empty array), "sampleRate", "channels", "durationSeconds", "filePath"
// (string, or null when there is no path).
struct RecordingResult {
    std::vector<float> audio_data;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    float duration_seconds = 0.0f;
    std::optional<std::string> file_path;
};

// An id becomes the file name "<id>.wav" inside the output folder, so it
// must be a plain name: not empty, no "/" or NUL, not "." or "..".
std::expected<void, std::string> check_recording_id(std::string_view recording_id);

// How long the recorder waits on its capture worker, whose stream waits on
// the audio system. A worker that misses a limit is abandoned: it ends on
// its own whenever the audio system answers.
struct WorkerLimits {
    // From starting the worker to its report that the stream runs or failed.
    std::chrono::milliseconds start{10000};
    // From Shutdown to the worker's end.
    std::chrono::milliseconds stop{5000};
};

// A capture worker's thread, and word of its end.
struct WorkerThread {
    std::thread thread;
    OneshotReceiver<std::monostate> ended;
};

class RecorderState {
public:
    explicit RecorderState(std::shared_ptr<platform::AudioHost> host, WorkerLimits limits = {});
    RecorderState(const RecorderState&) = delete;
    RecorderState& operator=(const RecorderState&) = delete;
    // Runs shutdown_worker.
    ~RecorderState();

    // Names of the input-capable devices, in the host's order; devices whose
    // name cannot be read are left out.
    std::expected<std::vector<std::string>, std::string> enumerate_devices();

    // Makes sure a healthy worker runs on this device. A worker already warm
    // for the same name (byte for byte) is kept whatever rate is asked for;
    // one whose stream failed is replaced. Waits, up to the start limit, for
    // the new worker's stream to run; a failure leaves the state cold.
    std::expected<void, std::string> warm_up(const std::string& device, std::optional<std::uint32_t> sample_rate);

    // Warms the device, creates "<id>.wav" in the output folder (created
    // when missing) at the stream's own format and attaches a writer to the
    // worker. A still attached earlier session is finalised first. On
    // failure no new file is left behind.
    std::expected<void, std::string> init_session(const std::string& device, const std::filesystem::path& output_folder,
                                                  const std::string& recording_id,
                                                  std::optional<std::uint32_t> sample_rate);
    std::expected<void, std::string> start_recording();
    // Gives a result unless the session's file could not be written whole
    // (a full disk): then "Failed to write WAV file: ..." with the first
    // error. current_path stays set either way.
    std::expected<RecordingResult, std::string> stop_recording();
    // Stops, finalises and deletes the session's file; never fails.
    std::expected<void, std::string> cancel_recording();
    // Detaches the session's writer from the worker, finalises its file and
    // joins its thread. current_path and the recording flag are kept.
    void detach_writer();
    // Detaches the writer, stops and joins the worker (one that does not end
    // within the stop limit is abandoned); the state is cold.
    void shutdown_worker();
    // The recording file's name without ".wav" while a recording runs.
    std::optional<std::string> get_current_recording_id() const;

    const std::optional<std::filesystem::path>& current_path() const noexcept { return current_path_; }
    void clear_current_path() noexcept { current_path_.reset(); }
    const std::optional<std::string>& device_name() const noexcept { return device_name_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    std::uint16_t channels() const noexcept { return channels_; }
    bool has_worker() const noexcept { return worker_sender_.has_value(); }
    bool has_writer() const noexcept { return writer_sender_.has_value(); }

private:
    std::expected<void, std::string> attach_new_writer(const std::filesystem::path& path);
    // Sends a command that carries an acknowledgement and waits for it.
    template <class Command>
    std::expected<void, std::string> command_worker(std::string_view send_failure, std::string_view ack_failure);

    std::shared_ptr<platform::AudioHost> host_;
    std::optional<Sender<WorkerMessage>> worker_sender_;
    std::optional<Sender<WriterMessage>> writer_sender_;
    std::optional<std::string> device_name_;
    std::optional<std::filesystem::path> current_path_;
    std::shared_ptr<std::atomic<bool>> is_recording_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stream_failed_;
    std::optional<WorkerThread> worker_thread_;
    WorkerLimits limits_;
    std::optional<std::thread> writer_thread_;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 0;
};

}  // namespace tovra::recorder
