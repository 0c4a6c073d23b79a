/*
 * Holds the two loops behind a recording: one keeps an audio stream open and routes its sample
 * blocks, the other writes them to a WAV file. The audio callback puts copies of the blocks into
 * the queue that also carries the commands, so one loop handles both in turn. Outside a recording,
 * blocks go into a short preroll buffer; Start passes that on to the attached writer, and live
 * blocks follow. A writer therefore has to be attached before Start for the preroll to reach it,
 * and Finalize belongs after the last block.
 */
#include "recorder/capture_worker.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <format>
#include <type_traits>
#include <utility>

#include "support/logging/logging.h"
#include "recorder/device_selection.h"

namespace tovra::recorder {
namespace {

constexpr std::string_view log_target = "tovra_lib::recorder::recorder";

// Merges several lambdas into one visitor, so that std::visit picks the one matching the type
// held.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// On the audio system's thread: copy, wrap, send without waiting. A send
// that fails (the worker has ended) drops the block silently.
platform::DataCallback recorder_data_callback(Sender<WorkerMessage> sender) {
    return [sender = std::move(sender)](const platform::InputBlock& block) {
        // The sample type is kept: a view of const float becomes a std::vector<float>. No
        // conversion is done on the audio thread.
        std::visit(
            [&](auto samples) {
                using Sample = std::remove_const_t<typename decltype(samples)::element_type>;
                std::vector<Sample> copy(samples.begin(), samples.end());
                (void)sender.send(WorkerMessage(AudioChunk(std::move(copy))));
            },
            block);
    };
}

platform::ErrorCallback recorder_error_callback(std::shared_ptr<std::atomic<bool>> stream_failed) {
    return [stream_failed = std::move(stream_failed)](const platform::StreamError& error) {
        logging::log_error(log_target, "[Recorder] Audio stream error: {}", error.description);
        // A stream without its device delivers nothing more: the next warm-up
        // must build a new one.
        if (error.kind == platform::StreamError::Kind::device_not_available)
            stream_failed->store(true);
    };
}

std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream_for_format(
    platform::AudioDevice& device, const platform::StreamConfig& config, Sender<WorkerMessage> chunk_sender,
    std::shared_ptr<std::atomic<bool>> stream_failed) {
    if (!accepted_format(config.format))
        return std::unexpected(
            std::format("Unsupported sample format: {}", platform::sample_format_name(config.format)));
    auto stream = device.build_input_stream(config, recorder_data_callback(std::move(chunk_sender)),
                                            recorder_error_callback(std::move(stream_failed)));
    if (!stream)
        return std::unexpected(std::format("Failed to build input stream: {}", stream.error()));
    return std::move(*stream);
}

void forward(const Sender<WriterMessage>& sink, AudioChunk chunk) {
    // A failed send is ignored: when the writer has ended, the chunk is simply lost and the worker
    // carries on.
    std::visit([&](auto& samples) { (void)sink.send(WriterMessage(std::move(samples))); }, chunk);
}

void ignore_result(const auto&) {}

}  // namespace

std::size_t chunk_length(const AudioChunk& chunk) noexcept {
    return std::visit([](const auto& samples) { return samples.size(); }, chunk);
}

std::uint64_t PrerollBuffer::max_samples_for(std::uint32_t sample_rate) noexcept {
    // Multiplying first keeps the fraction: 44100 Hz is 44.1 samples per millisecond, which
    // dividing first would cut to 44. The 64-bit operand keeps the product from wrapping at 32
    // bits.
    return std::uint64_t{sample_rate} * PREROLL_MS / 1000;
}

void PrerollBuffer::push(AudioChunk chunk) {
    // Counted before the move below, which takes the samples out of the chunk.
    total_samples_ += chunk_length(chunk);
    chunks_.push_back(std::move(chunk));
    // Drops whole chunks, oldest first, but keeps the newest even when it alone exceeds the limit.
    // With a limit of 1000 and three chunks of 400, the total of 1200 drops to 800.
    while (total_samples_ > max_samples_ && chunks_.size() >= 2) {
        total_samples_ -= std::min<std::uint64_t>(total_samples_, chunk_length(chunks_.front()));
        chunks_.pop_front();
    }
}

std::deque<AudioChunk> PrerollBuffer::take() {
    total_samples_ = 0;
    return std::exchange(chunks_, {});
}

void PrerollBuffer::clear() {
    chunks_.clear();
    total_samples_ = 0;
}

void audio_worker_loop(WorkerSetup setup) {
    // False when nobody waits for the report any more.
    auto report = [&](std::expected<void, std::string> outcome) {
        // The outcome is sent at most once: the channel is dropped after the first report, and
        // without a channel the worker carries on as if heard.
        if (!setup.ready)
            return true;
        const bool heard = setup.ready->send(std::move(outcome)).has_value();
        setup.ready.reset();
        return heard;
    };
    auto stream = build_input_stream_for_format(*setup.device, setup.config, std::move(setup.chunk_sender),
                                                setup.stream_failed);
    if (!stream) {
        logging::log_error(log_target, "[Recorder] Failed to build warm stream: {}", stream.error());
        // Set before the report, so that whoever hears of the failure already finds the flag
        // raised.
        setup.stream_failed->store(true);
        report(std::unexpected(std::format("Failed to build warm stream: {}", stream.error())));
        return;
    }
    if (auto played = (*stream)->play(); !played) {
        logging::log_error(log_target, "[Recorder] Failed to start warm stream: {}", played.error());
        setup.stream_failed->store(true);
        // Released before the report, so that a caller trying again does not meet this stream
        // still open.
        stream->reset();
        report(std::unexpected(std::format("Failed to start warm stream: {}", played.error())));
        return;
    }
    logging::log_info(log_target, "[Recorder] Persistent audio stream warm on device ({} Hz, {} ch)",
                      setup.config.sample_rate, setup.config.channels);
    if (!report({})) {
        // warm_up gave up waiting and left this worker behind.
        logging::log_info(log_target, "[Recorder] Shutting down audio worker");
        return;
    }

    std::optional<Sender<WriterMessage>> sink;
    PrerollBuffer preroll(PrerollBuffer::max_samples_for(setup.config.sample_rate));
    std::atomic<bool>& is_recording = *setup.is_recording;
    const std::chrono::milliseconds block_duration = (*stream)->block_duration();
    // A command that came while a stop waited for the block in flight.
    std::optional<WorkerMessage> pending;

    bool running = true;
    while (running) {
        // The held-back command was taken from the queue before whatever is still in it, so it
        // goes first to keep the order.
        auto message = pending ? std::expected<WorkerMessage, RecvError>(*std::exchange(pending, std::nullopt))
                               : setup.messages.recv();
        if (!message)
            break;
        if (auto* chunk = std::get_if<AudioChunk>(&*message)) {
            // Three ways for a block: into the preroll outside a recording, to the writer during
            // one, and dropped when a recording runs without a writer.
            if (!is_recording.load())
                preroll.push(std::move(*chunk));
            else if (sink)
                forward(*sink, std::move(*chunk));
            continue;
        }
        std::visit(Overloaded{
                       [&](AttachWriter& command) {
                           sink = std::move(command.writer);
                           ignore_result(command.ack.send({}));
                       },
                       [&](DetachWriter& command) {
                           sink.reset();
                           ignore_result(command.ack.send({}));
                       },
                       [&](Start& command) {
                           is_recording.exchange(true);
                           // The preroll goes out before any later block is received, which keeps
                           // the samples in time order. Without a writer it stays in the buffer.
                           if (sink) {
                               for (auto& chunk : preroll.take())
                                   forward(*sink, std::move(chunk));
                           }
                           ignore_result(command.ack.send({}));
                       },
                       [&](Stop& command) {
                           // Where the backend collects fixed blocks, the one
                           // in flight holds the audio up to the stop.
                           if (is_recording.load() && sink && block_duration.count() > 0) {
                               // Waits for one message, at most two block lengths: 40 ms for
                               // blocks of 20 ms. A block is still written, a command is put aside
                               // for the next round, and a timeout lets the stop go on without a
                               // last block.
                               if (auto next = setup.messages.recv_for(2 * block_duration)) {
                                   if (auto* chunk = std::get_if<AudioChunk>(&*next))
                                       forward(*sink, std::move(*chunk));
                                   else
                                       pending = std::move(*next);
                               }
                           }
                           // All of this comes before the acknowledgement: whoever receives it can
                           // finalize the file knowing that this loop forwards no further block to
                           // that writer. Blocks arriving later fill an empty preroll.
                           is_recording.exchange(false);
                           sink.reset();
                           preroll.clear();
                           ignore_result(command.ack.send({}));
                       },
                       [&](Shutdown&) { running = false; },
                   },
                   std::get<WorkerCommand>(*message));
    }

    logging::log_info(log_target, "[Recorder] Shutting down audio worker");
    preroll.clear();
    sink.reset();
    stream->reset();  // capture stops; the callback's sender goes with it
}

void wav_writer_loop(Receiver<WriterMessage> messages, WavWriter writer) {
    // Held in an optional so that the end of the function can destroy the writer at a chosen
    // point.
    std::optional<WavWriter> file(std::move(writer));
    // The first failure is what the stop reports; later chunks are still
    // written, and the header counts only those written whole.
    std::error_code first_error;
    auto keep_first = [&](const std::expected<void, std::error_code>& outcome) {
        if (!outcome && !first_error)
            first_error = outcome.error();
    };
    // Also ends when receiving fails, in which case no reply is sent and finalize() is not called
    // here.
    while (auto message = messages.recv()) {
        if (auto* finalize = std::get_if<Finalize>(&*message)) {
            // Comes before the reply is put together, so that a failure to finalize is reported
            // too, unless an earlier write error already holds the place.
            keep_first(file->finalize());
            ignore_result(finalize->reply.send(
                FinalizeReply{file->sample_rate(), file->channels(), file->duration_seconds(), first_error}));
            break;
        }
        // The empty Finalize case is not reached, since the branch above leaves the loop, but
        // std::visit needs a handler for every alternative.
        std::visit(Overloaded{
                       [&](const std::vector<float>& samples) { keep_first(file->write_samples_f32(samples)); },
                       [&](const std::vector<std::int16_t>& samples) { keep_first(file->write_samples_i16(samples)); },
                       [&](const std::vector<std::uint16_t>& samples) { keep_first(file->write_samples_u16(samples)); },
                       [](const Finalize&) {},
                   },
                   *message);
    }
    { Receiver<WriterMessage> done = std::move(messages); }
    // The file goes last, after the receiver has been destroyed together with anything still
    // queued in it.
    file.reset();
}

}  // namespace tovra::recorder
