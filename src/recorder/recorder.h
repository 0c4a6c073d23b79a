#pragma once
// The one owner of microphone capture.
//
// A long-lived capture worker keeps one input stream running on one device
// and, between recordings, the newest audio in a pre-roll; a recording
// session adds a WAV writer thread, to which the worker hands the pre-roll
// and then the live samples. RecorderState drives both through channels;
// its caller holds the recorder lock for every operation, waits included.
//
// The worker reads one channel that carries both the state's commands and
// the blocks the input callback copies, so it handles them in the order they
// arrived: blocks captured before a Stop end up in the recording.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "platform/audio_host.h"
#include "recorder/wav_writer.h"
#include "support/channel.h"

namespace tovra::recorder {

inline constexpr std::uint32_t default_target_sample_rate = 16000;
// Pre-roll length for a one-channel stream; the limit counts sample values of
// all channels, so a two-channel stream keeps half as long.
inline constexpr std::uint64_t PREROLL_MS = 300;

// One block of interleaved samples, exactly as the input callback got it.
using AudioChunk = std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>>;

// Sample values (frames times channels).
std::size_t chunk_length(const AudioChunk& chunk) noexcept;

struct FinalizeReply {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    float duration_seconds = 0.0f;
    // The first failed write, header refresh or finalisation of the session;
    // empty when the file is whole.
    std::error_code write_error;
};

struct Finalize {
    OneshotSender<FinalizeReply> reply;
};

// Sample chunks (forwarded variant for variant) or the end of the session.
using WriterMessage =
    std::variant<std::vector<float>, std::vector<std::int16_t>, std::vector<std::uint16_t>, Finalize>;

using Ack = OneshotSender<std::monostate>;

// Make writer the worker's sink.
struct AttachWriter {
    Sender<WriterMessage> writer;
    Ack ack;
};
// Release the sink; the recording flag stays as it is.
struct DetachWriter {
    Ack ack;
};
// Begin a recording: the pre-roll goes to the sink, then the live samples.
struct Start {
    Ack ack;
};
// End a recording: release the sink, empty the pre-roll.
struct Stop {
    Ack ack;
};
// Leave the loop; no acknowledgement.
struct Shutdown {};

using WorkerCommand = std::variant<AttachWriter, DetachWriter, Start, Stop, Shutdown>;
using WorkerMessage = std::variant<WorkerCommand, AudioChunk>;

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

// Audio kept while not recording: whole chunks, oldest first, trimmed from
// the front to at most max_samples sample values, except that the newest
// chunk always stays.
class PrerollBuffer {
public:
    explicit PrerollBuffer(std::uint64_t max_samples) : max_samples_(max_samples) {}
    // sample_rate * PREROLL_MS / 1000.
    static std::uint64_t max_samples_for(std::uint32_t sample_rate) noexcept;

    void push(AudioChunk chunk);
    // The chunks, oldest first; the buffer is empty afterwards.
    std::deque<AudioChunk> take();
    void clear();

    std::uint64_t total_samples() const noexcept { return total_samples_; }
    std::size_t chunk_count() const noexcept { return chunks_.size(); }
    std::uint64_t max_samples() const noexcept { return max_samples_; }

private:
    std::deque<AudioChunk> chunks_;
    std::uint64_t total_samples_ = 0;
    std::uint64_t max_samples_;
};

// Chooses the stream format for a target rate from a device's ranges:
// the first one-channel range holding the rate; else the first range of any
// channel count holding it; else the one-channel range whose nearest rate
// is closest (the earlier on a tie), at that rate; else, with no
// one-channel range, the first range at its minimum rate. Only F32, I16 and
// U16 ranges are considered.
std::expected<platform::StreamConfig, std::string> select_input_config(
    std::span<const platform::SupportedInputConfig> ranges, std::uint32_t target_rate);

// An id becomes the file name "<id>.wav" inside the output folder, so it
// must be a plain name: not empty, no "/" or NUL, not "." or "..".
std::expected<void, std::string> check_recording_id(std::string_view recording_id);

// What the worker thread gets.
struct WorkerSetup {
    std::shared_ptr<platform::AudioDevice> device;
    platform::StreamConfig config;
    Receiver<WorkerMessage> messages;
    // Handed to the input callback, which sends the blocks it copies.
    Sender<WorkerMessage> chunk_sender;
    std::shared_ptr<std::atomic<bool>> is_recording;
    // Set when the stream could not be built or started, or lost its device:
    // such a worker captures nothing more and must be replaced.
    std::shared_ptr<std::atomic<bool>> stream_failed;
    // Told once whether the stream runs or why it does not. A worker whose
    // report finds nobody waiting any more ends at once.
    std::optional<OneshotSender<std::expected<void, std::string>>> ready;
};

// The worker thread's body: opens and starts the stream, reports, then
// serves commands and blocks until Shutdown or until every sender is gone.
void audio_worker_loop(WorkerSetup setup);

// The writer thread's body: writes chunks until Finalize (answered, then the
// loop ends; later messages are not read) or until every sender is gone.
void wav_writer_loop(Receiver<WriterMessage> messages, WavWriter writer);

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
