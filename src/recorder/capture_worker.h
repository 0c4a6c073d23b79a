#pragma once
// The capture worker and the WAV writer thread, and the messages between
// them and the recorder state.
//
// A long-lived capture worker keeps one input stream running on one device
// and, between recordings, the newest audio in a pre-roll; a recording
// session adds a WAV writer thread, to which the worker hands the pre-roll
// and then the live samples.
//
// The worker reads one channel that carries both the state's commands and
// the blocks the input callback copies, so it handles them in the order they
// arrived: blocks captured before a Stop end up in the recording. Where the
// stream collects blocks of a fixed length, a Stop during a recording waits
// (at most two block lengths) for the block in flight, which holds the audio
// up to the stop.

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "platform/audio_host.h"
#include "recorder/wav_writer.h"
#include "support/channel.h"

namespace tovra::recorder {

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

}  // namespace tovra::recorder
