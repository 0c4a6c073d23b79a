/*
 * Captures audio on one thread and writes WAV data on another, with RecorderState driving both
 * through channels. Blocks travel from the input callback to the worker, which keeps them in the
 * pre-roll or, while recording, forwards them to the writer thread. The state opens a worker with
 * warm_up, attaches one writer per session, and ends a session in a fixed order: the worker lets
 * go of the writer, the writer finalises the file, its thread is joined. The recording flag and
 * the stream-failure flag are atomics shared between threads; other data crosses threads inside
 * messages or is moved in when a thread starts.
 */
#include "recorder/recorder.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <format>
#include <system_error>
#include <type_traits>
#include <utility>

#include "support/debug_format.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/private_dirs.h"
#include "support/thread_name.h"
#include "support/utf8.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;
using platform::SampleFormat;

constexpr std::string_view log_target = "tovra_lib::recorder::recorder";

// Merges several lambdas into one visitor for std::visit. A variant alternative that no handler
// accepts is a compile error, so a new command or message type cannot be forgotten in the loops
// below.
template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

// These three formats match the three vector types of AudioChunk; a further format needs a new
// alternative there and in WriterMessage.
bool accepted_format(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::I16 || format == SampleFormat::U16;
}

// Works byte by byte on A to Z and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through unchanged.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

// On the audio system's thread: copy, wrap, send without waiting. A send
// that fails (the worker has ended) drops the block silently.
platform::DataCallback recorder_data_callback(Sender<WorkerMessage> sender) {
    return [sender = std::move(sender)](const platform::InputBlock& block) {
        std::visit(
            [&](auto samples) {
                using Sample = std::remove_const_t<typename decltype(samples)::element_type>;
                // The block is a view of samples this callback does not own, so they are copied
                // before they cross to the worker thread. The const is stripped above because a
                // vector cannot hold const elements.
                std::vector<Sample> copy(samples.begin(), samples.end());
                (void)sender.send(WorkerMessage(AudioChunk(std::move(copy))));
            },
            block);
    };
}

platform::ErrorCallback recorder_error_callback(std::shared_ptr<std::atomic<bool>> stream_failed) {
    // Other kinds of error are logged and nothing more: the flag stays clear, and warm_up goes on
    // treating the stream as usable.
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
    // The sender moves into the data callback, so the worker keeps none for itself and the
    // callback's copy goes away with the stream.
    auto stream = device.build_input_stream(config, recorder_data_callback(std::move(chunk_sender)),
                                            recorder_error_callback(std::move(stream_failed)));
    if (!stream)
        return std::unexpected(std::format("Failed to build input stream: {}", stream.error()));
    return std::move(*stream);
}

void forward(const Sender<WriterMessage>& sink, AudioChunk chunk) {
    // Moving the vector out avoids a second copy of the samples. If the writer thread has already
    // ended, the send fails and the chunk is dropped.
    std::visit([&](auto& samples) { (void)sink.send(WriterMessage(std::move(samples))); }, chunk);
}

void ignore_result(const auto&) {}

}  // namespace

std::size_t chunk_length(const AudioChunk& chunk) noexcept {
    // For 480 stereo frames this is 960, not 480; the pre-roll limit is counted in the same unit.
    return std::visit([](const auto& samples) { return samples.size(); }, chunk);
}

std::uint64_t PrerollBuffer::max_samples_for(std::uint32_t sample_rate) noexcept {
    // 16000 Hz gives 16000 * 300 / 1000 = 4800 values, which is 300 ms in mono and 150 ms in
    // stereo.
    return std::uint64_t{sample_rate} * PREROLL_MS / 1000;
}

void PrerollBuffer::push(AudioChunk chunk) {
    total_samples_ += chunk_length(chunk);
    chunks_.push_back(std::move(chunk));
    // With a limit of 4800 and chunks of 2000, the third push makes 6000 and drops the oldest,
    // leaving 4000. A lone chunk of 6000 stays, because at least two are needed before one is
    // removed.
    while (total_samples_ > max_samples_ && chunks_.size() >= 2) {
        // The minimum keeps the unsigned total from wrapping below zero, which would make the
        // buffer look far over its limit.
        total_samples_ -= std::min<std::uint64_t>(total_samples_, chunk_length(chunks_.front()));
        chunks_.pop_front();
    }
}

std::deque<AudioChunk> PrerollBuffer::take() {
    // The count is reset together with the chunks; a stale total would make the next pushes trim
    // too early.
    total_samples_ = 0;
    return std::exchange(chunks_, {});
}

void PrerollBuffer::clear() {
    chunks_.clear();
    total_samples_ = 0;
}

std::expected<platform::StreamConfig, std::string> select_input_config(
    std::span<const platform::SupportedInputConfig> ranges, std::uint32_t target_rate) {
    if (ranges.empty())
        return std::unexpected(std::string("No supported input configurations"));
    std::vector<platform::SupportedInputConfig> usable;
    std::ranges::copy_if(ranges, std::back_inserter(usable),
                         [](const auto& range) { return accepted_format(range.format); });
    if (usable.empty())
        return std::unexpected(std::string("No configurations with supported sample formats (F32, I16, U16)"));

    auto at = [](const platform::SupportedInputConfig& range, std::uint32_t rate) {
        return platform::StreamConfig{range.channels, rate, range.format};
    };
    auto holds = [&](const platform::SupportedInputConfig& range) {
        return range.min_sample_rate <= target_rate && target_rate <= range.max_sample_rate;
    };

    // Two passes over the same list: one-channel ranges first, then ranges of any channel count,
    // so a later mono range beats an earlier stereo one at the target rate.
    for (const auto& range : usable)
        if (range.channels == 1 && holds(range))
            return at(range, target_rate);
    for (const auto& range : usable)
        if (holds(range))
            return at(range, target_rate);

    // Points into usable, so it is valid only within this call. At a target of 16000, mono ranges
    // of 8000 to 11025 and 22050 to 48000 offer 11025 (distance 4975) and 22050 (distance 6050),
    // and the first is chosen.
    const platform::SupportedInputConfig* closest = nullptr;
    std::uint32_t closest_rate = 0;
    std::uint32_t closest_distance = 0;
    for (const auto& range : usable) {
        if (range.channels != 1)
            continue;
        // The inner maximum keeps the bounds in order for a range whose maximum lies below its
        // minimum; std::clamp has no defined result otherwise.
        const std::uint32_t rate = std::clamp(target_rate, range.min_sample_rate,
                                              std::max(range.min_sample_rate, range.max_sample_rate));
        const std::uint32_t distance = rate > target_rate ? rate - target_rate : target_rate - rate;
        if (closest == nullptr || distance < closest_distance) {
            closest = &range;
            closest_rate = rate;
            closest_distance = distance;
        }
    }
    if (closest != nullptr)
        return at(*closest, closest_rate);

    const auto& first = usable.front();
    return at(first, holds(first) ? target_rate : first.min_sample_rate);
}

std::expected<void, std::string> check_recording_id(std::string_view recording_id) {
    // The id is joined to the folder as "<id>.wav". A slash would put the file in another
    // directory, and a NUL byte would cut the path short at the system call. Dots inside a name
    // are fine: "a.b" passes.
    if (recording_id.empty() || recording_id == "." || recording_id == ".." ||
        recording_id.find('/') != std::string_view::npos || recording_id.find('\0') != std::string_view::npos)
        return std::unexpected(std::format("Recording id must be a plain file name: {}", debug_str(recording_id)));
    return {};
}

void audio_worker_loop(WorkerSetup setup) {
    // False when nobody waits for the report any more.
    auto report = [&](std::expected<void, std::string> outcome) {
        // No report wanted counts as heard, so the worker carries on. After the send the sender is
        // cleared, which limits the report to one.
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
        // The flag is set before the report goes out, so whoever hears of the failure already sees
        // it.
        setup.stream_failed->store(true);
        report(std::unexpected(std::format("Failed to build warm stream: {}", stream.error())));
        return;
    }
    if (auto played = (*stream)->play(); !played) {
        logging::log_error(log_target, "[Recorder] Failed to start warm stream: {}", played.error());
        setup.stream_failed->store(true);
        // The stream is destroyed before the failure is reported, so the device has been let go by
        // the time warm_up returns the error.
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

    // Empty means that no writer is attached. The worker owns this copy of the sender, while the
    // state keeps another one for Finalize.
    std::optional<Sender<WriterMessage>> sink;
    // Sized from the rate the stream really runs at, which can differ from the rate that was asked
    // for.
    PrerollBuffer preroll(PrerollBuffer::max_samples_for(setup.config.sample_rate));
    std::atomic<bool>& is_recording = *setup.is_recording;

    bool running = true;
    while (running) {
        // Blocks until something arrives. The data callback holds a sender of its own, so the
        // state dropping its sender does not end this wait while the stream lives; Shutdown does.
        auto message = setup.messages.recv();
        if (!message)
            break;
        if (auto* chunk = std::get_if<AudioChunk>(&*message)) {
            // Outside a recording a block goes to the pre-roll even when a writer is attached.
            // During a recording without a sink it is dropped.
            if (!is_recording.load())
                preroll.push(std::move(*chunk));
            else if (sink)
                forward(*sink, std::move(*chunk));
            continue;
        }
        std::visit(Overloaded{
                       [&](AttachWriter& command) {
                           // Replaces a sink that is still attached. The acknowledgement follows
                           // the assignment, so the state knows that the next Start will reach
                           // this writer.
                           sink = std::move(command.writer);
                           ignore_result(command.ack.send({}));
                       },
                       [&](DetachWriter& command) {
                           sink.reset();
                           ignore_result(command.ack.send({}));
                       },
                       [&](Start& command) {
                           // This thread also handles the live blocks, so none can slip in between
                           // the pre-roll chunks: the writer gets the old audio first and then
                           // whatever is next in the channel. Without a sink the pre-roll is left
                           // as it is.
                           is_recording.exchange(true);
                           if (sink) {
                               for (auto& chunk : preroll.take())
                                   forward(*sink, std::move(chunk));
                           }
                           ignore_result(command.ack.send({}));
                       },
                       [&](Stop& command) {
                           // Blocks that were queued ahead of this command have been forwarded by
                           // now, and later ones go to the pre-roll. Clearing it keeps audio from
                           // before this stop out of the next recording.
                           is_recording.exchange(false);
                           sink.reset();
                           preroll.clear();
                           // Sent last: the state takes it as proof that the worker will hand
                           // nothing more to the writer.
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
    // Held in an optional so that the file can be destroyed at a chosen point, after the receiver.
    std::optional<WavWriter> file(std::move(writer));
    // The first failure is what the stop reports; later chunks are still
    // written, and the header counts only those written whole.
    std::error_code first_error;
    auto keep_first = [&](const std::expected<void, std::error_code>& outcome) {
        if (!outcome && !first_error)
            first_error = outcome.error();
    };
    while (auto message = messages.recv()) {
        if (auto* finalize = std::get_if<Finalize>(&*message)) {
            // Finalisation comes before the reply is built, so its own failure can still be
            // reported and the waiting side knows that the file is finished. If a chunk failed
            // earlier, that error stays the reported one.
            keep_first(file->finalize());
            ignore_result(finalize->reply.send(
                FinalizeReply{file->sample_rate(), file->channels(), file->duration_seconds(), first_error}));
            break;
        }
        std::visit(Overloaded{
                       [&](const std::vector<float>& samples) { keep_first(file->write_samples_f32(samples)); },
                       [&](const std::vector<std::int16_t>& samples) { keep_first(file->write_samples_i16(samples)); },
                       [&](const std::vector<std::uint16_t>& samples) { keep_first(file->write_samples_u16(samples)); },
                       [](const Finalize&) {},
                   },
                   *message);
    }
    { Receiver<WriterMessage> done = std::move(messages); }
    // The receiver is gone already, so nothing can be queued for this file while it closes.
    file.reset();
}

namespace {

// Joins a worker that ends within the limit; leaves one that does not to
// end on its own. True when it ended.
bool join_within(WorkerThread& worker, std::chrono::milliseconds limit) {
    // Nothing is ever sent on this channel: the thread drops its sender as its last step, and that
    // ends the wait with an error other than a timeout. The join then has next to nothing to wait
    // for. A timeout means that the thread is still busy, perhaps inside an audio call.
    auto ended = worker.ended.recv_for(limit);
    if (!ended && ended.error().kind == RecvTimeoutError::Kind::timeout) {
        worker.thread.detach();
        return false;
    }
    worker.thread.join();
    return true;
}

}  // namespace

RecorderState::RecorderState(std::shared_ptr<platform::AudioHost> host, WorkerLimits limits)
    : host_(std::move(host)), limits_(limits) {}

// Destroying a std::thread that is still joinable terminates the process, so both threads have to
// be joined or detached before the members go.
RecorderState::~RecorderState() { shutdown_worker(); }

std::expected<std::vector<std::string>, std::string> RecorderState::enumerate_devices() {
    auto devices = host_->devices();
    if (!devices)
        return std::unexpected(std::format("Failed to get input devices: {}", devices.error()));
    std::vector<std::string> names;
    for (const auto& device : *devices) {
        if (!device->supports_input())
            continue;
        // A device that cannot tell its name is left out, since warm_up could not find it by name
        // either.
        if (auto name = device->name())
            names.push_back(std::move(*name));
    }
    return names;
}

std::expected<void, std::string> RecorderState::warm_up(const std::string& device,
                                                        std::optional<std::uint32_t> sample_rate) {
    // Device names are compared as given, so "Default" after "default" opens a new worker. The
    // sample rate takes no part: a running stream for the same device is kept at the rate it has.
    if (worker_sender_ && worker_thread_ && device_name_ && *device_name_ == device && stream_failed_ &&
        !stream_failed_->load())
        return {};
    // The old stream is told to close before another is opened. It also empties the state, so an
    // error return further down leaves the recorder cold, with no half-replaced worker.
    shutdown_worker();

    std::shared_ptr<platform::AudioDevice> chosen;
    if (ascii_lower(device) == "default") {
        chosen = host_->default_input_device();
        if (!chosen)
            return std::unexpected(std::string("No default input device available"));
    } else {
        auto devices = host_->devices();
        if (!devices)
            return std::unexpected(devices.error());
        for (const auto& candidate : *devices) {
            if (!candidate->supports_input())
                continue;
            if (auto name = candidate->name(); name && *name == device) {
                chosen = candidate;
                break;
            }
        }
        if (!chosen)
            return std::unexpected(std::format("Device '{}' not found", device));
    }

    auto ranges = chosen->supported_input_configs();
    if (!ranges)
        return std::unexpected(ranges.error());
    auto config = select_input_config(*ranges, sample_rate.value_or(default_target_sample_rate));
    if (!config)
        return std::unexpected(config.error());

    auto [sender, receiver] = channel<WorkerMessage>();
    auto stream_failed = std::make_shared<std::atomic<bool>>(false);
    auto [ready, report] = oneshot<std::expected<void, std::string>>();
    auto [ended_sender, ended] = oneshot<std::monostate>();
    // The sender is copied into the setup and the original stays here for commands, so blocks and
    // commands share one queue. Everything the thread needs is moved or shared into the setup; it
    // never refers back to this object and can outlive it.
    WorkerSetup setup{chosen, *config, std::move(receiver), sender, is_recording_, stream_failed, std::move(ready)};
    std::thread thread;
    try {
        thread = std::thread([setup = std::move(setup), end_signal = std::move(ended_sender)]() mutable {
            set_current_thread_name("audio-worker");
            // Copied because the setup is moved into the loop, while the handler below still needs
            // the flag.
            auto failed = setup.stream_failed;
            // An exception that left the thread's function would terminate the process; here it
            // marks the stream as failed, so the next warm_up builds a new worker.
            try {
                audio_worker_loop(std::move(setup));
            } catch (const std::exception& error) {
                logging::log_error(log_target, "[Recorder] Audio worker failed: {}", error.what());
                failed->store(true);
            }
            // Dropping the sender unanswered tells the joiner the thread is done.
            { auto done = std::move(end_signal); }
        });
    } catch (const std::system_error& error) {
        return std::unexpected(std::format("Failed to start audio worker thread: {}", os_error_text(error.code())));
    }
    WorkerThread worker{std::move(thread), std::move(ended)};

    // Three ways to fail: no report within the limit, a worker that ended without reporting, or a
    // report that carries an error. The outer expected tells the first two apart, the inner one
    // holds the third.
    auto started = report.recv_for(limits_.start);
    if (!started || !*started) {
        // The worker has ended or is left to end on its own; the state
        // stays cold.
        ignore_result(sender.send(WorkerMessage(WorkerCommand(Shutdown{}))));
        // The thread may be stuck opening the device, so joining it could block for good. Once
        // this function returns, the report's receiver is gone; a worker that gets going later
        // notices that and ends.
        if (!started && started.error().kind == RecvTimeoutError::Kind::timeout) {
            worker.thread.detach();
            logging::log_error(log_target, "[Recorder] Audio stream did not start within {} ms; worker abandoned",
                               limits_.start.count());
            return std::unexpected(
                std::format("The audio stream did not start within {} seconds", limits_.start.count() / 1000.0));
        }
        join_within(worker, limits_.stop);
        if (!started)
            return std::unexpected(std::string("The audio worker ended before its stream started"));
        return std::unexpected(started->error());
    }
    // The members are filled only after a good report, so the state is either cold or describes a
    // running worker.
    worker_thread_.emplace(std::move(worker));
    worker_sender_ = std::move(sender);
    stream_failed_ = std::move(stream_failed);
    // Keeps the name as it was asked for, not the one the device reports, because the check at the
    // top of warm_up compares against the request.
    device_name_ = device;
    // The chosen values, not the requested ones: attach_new_writer passes them to the WAV file,
    // which must match the captured samples.
    sample_rate_ = config->sample_rate;
    channels_ = config->channels;
    return {};
}

template <class Command>
std::expected<void, std::string> RecorderState::command_worker(std::string_view send_failure,
                                                               std::string_view ack_failure) {
    // The caller must have checked worker_sender_. The wait for the answer has no time limit; an
    // acknowledgement that is dropped unanswered ends it with ack_failure.
    auto [ack, acknowledged] = oneshot<std::monostate>();
    if (auto sent = worker_sender_->send(WorkerMessage(WorkerCommand(Command{std::move(ack)}))); !sent)
        return std::unexpected(std::format("{}: {}", send_failure, sent.error()));
    if (auto answer = acknowledged.recv(); !answer)
        return std::unexpected(std::format("{}: {}", ack_failure, answer.error()));
    return {};
}

std::expected<void, std::string> RecorderState::init_session(const std::string& device,
                                                             const fs::path& output_folder,
                                                             const std::string& recording_id,
                                                             std::optional<std::uint32_t> sample_rate) {
    if (auto plain = check_recording_id(recording_id); !plain)
        return plain;
    if (auto created = create_private_dirs(output_folder); !created)
        return std::unexpected(std::format("Failed to create output directory: {}", os_error_text(created.error())));
    const fs::path path = output_folder / (recording_id + ".wav");

    // The previous writer is finished before the new file is created, which matters when the same
    // id is used twice. warm_up cannot be relied on for this, since it returns early when the
    // worker is still good.
    detach_writer();
    if (auto warm = warm_up(device, sample_rate); !warm)
        return warm;
    return attach_new_writer(path);
}

std::expected<void, std::string> RecorderState::attach_new_writer(const fs::path& path) {
    // Needs a warm worker: in a cold state the rate and the channel count are both 0.
    auto writer = WavWriter::create(path, sample_rate_, channels_);
    if (!writer)
        return std::unexpected(std::format("Failed to create WAV file: {}", os_error_text(writer.error())));

    auto [sender, receiver] = channel<WriterMessage>();
    std::thread thread;
    try {
        thread = std::thread([receiver = std::move(receiver), file = std::move(*writer)]() mutable {
            set_current_thread_name("wav-writer");
            wav_writer_loop(std::move(receiver), std::move(file));
        });
    } catch (const std::system_error& failure) {
        // create has already made the file, so it is removed when no thread will fill it.
        std::error_code ignored;
        fs::remove(path, ignored);
        return std::unexpected(std::format("Failed to start WAV writer thread: {}", os_error_text(failure.code())));
    }

    // A session that could not be attached leaves no file: the writer
    // finishes, its thread ends, and the file is removed.
    auto discard = [&](std::string message) -> std::expected<void, std::string> {
        auto [reply, answer] = oneshot<FinalizeReply>();
        ignore_result(sender.send(Finalize{std::move(reply)}));
        ignore_result(answer.recv());
        // The join has to come before the return, because leaving with a joinable thread would
        // terminate the process.
        thread.join();
        std::error_code ignored;
        fs::remove(path, ignored);
        return std::unexpected(std::move(message));
    };

    auto [ack, acknowledged] = oneshot<std::monostate>();
    // Built by hand, since command_worker fills a command with nothing but its acknowledgement.
    // The sender is copied, and the original is still needed by discard or by the state.
    if (auto sent = worker_sender_->send(WorkerMessage(WorkerCommand(AttachWriter{sender, std::move(ack)}))); !sent)
        return discard(std::format("Failed to attach writer to worker: {}", sent.error()));
    if (auto answer = acknowledged.recv(); !answer)
        return discard(std::format("Worker failed to confirm writer attach: {}", answer.error()));

    // Stored only once the worker has confirmed; from here on stop_recording or detach_writer is
    // responsible for ending the thread.
    writer_sender_ = std::move(sender);
    writer_thread_ = std::move(thread);
    current_path_ = path;
    logging::log_info(log_target, "[Recorder] Session initialized: {} Hz, {} channels, file: {}", sample_rate_,
                      channels_, debug_optional(current_path_));
    return {};
}

std::expected<void, std::string> RecorderState::start_recording() {
    if (!worker_sender_)
        return std::unexpected(std::string("No recording session initialized"));
    // Returns after the worker has handed the pre-roll to the writer, not merely after the command
    // was queued.
    return command_worker<Start>("Failed to send start command", "Failed to receive start confirmation");
}

std::expected<RecordingResult, std::string> RecorderState::stop_recording() {
    // The result is ignored so that a worker that has ended cannot keep the file from being
    // finalised. When the acknowledgement does arrive, all recorded blocks are in the writer's
    // channel, ahead of the Finalize sent below.
    if (worker_sender_)
        ignore_result(command_worker<Stop>("", ""));

    // These values stand when there is no writer or it gives no answer: the stream's rate and
    // channels, with a duration of 0.
    RecordingResult result{{}, sample_rate_, channels_, 0.0f, std::nullopt};
    std::error_code write_error;
    if (writer_sender_) {
        // Taken out of the member first, so a second stop finds no writer and does not send
        // Finalize again.
        Sender<WriterMessage> sender = std::move(*writer_sender_);
        writer_sender_.reset();
        auto [reply, answer] = oneshot<FinalizeReply>();
        ignore_result(sender.send(Finalize{std::move(reply)}));
        if (auto finalized = answer.recv()) {
            result.sample_rate = finalized->sample_rate;
            result.channels = finalized->channels;
            result.duration_seconds = finalized->duration_seconds;
            write_error = finalized->write_error;
        }
    }
    if (writer_thread_) {
        writer_thread_->join();
        writer_thread_.reset();
    }
    // The path stays set after a stop. close_recording_session or a worker shutdown clears it, and
    // a new session replaces it.
    if (current_path_)
        result.file_path = utf8_lossy(current_path_->native());
    logging::log_info(log_target, "[Recorder] Recording finalized: {:.2f}s, file: {}", result.duration_seconds,
                      debug_optional(current_path_));
    if (write_error) {
        // The file lacks audio: it must not pass for a whole recording.
        logging::log_error(log_target, "[Recorder] Recording file incomplete: {}", os_error_text(write_error));
        return std::unexpected(std::format("Failed to write WAV file: {}", os_error_text(write_error)));
    }
    return result;
}

std::expected<void, std::string> RecorderState::cancel_recording() {
    if (worker_sender_)
        ignore_result(command_worker<Stop>("", ""));
    // The writer has to finish before the file is removed, or it would still be writing to a file
    // that is meant to be gone.
    detach_writer();
    if (current_path_) {
        // A failed removal is ignored, for instance when the file no longer exists, and the cancel
        // still succeeds.
        std::error_code ignored;
        fs::remove(*current_path_, ignored);
        logging::log_debug(log_target, "[Recorder] Deleted cancelled recording file: {}", debug_path(*current_path_));
        current_path_.reset();
    }
    return {};
}

void RecorderState::detach_writer() {
    // Without a writer this does nothing, so callers need not check first. The path and the
    // recording flag are left to the caller.
    if (writer_sender_) {
        Sender<WriterMessage> sender = std::move(*writer_sender_);
        writer_sender_.reset();
        // The worker lets go of this writer first, so that nothing reaches it
        // after the file is finalised.
        if (worker_sender_)
            ignore_result(command_worker<DetachWriter>("", ""));
        auto [reply, answer] = oneshot<FinalizeReply>();
        ignore_result(sender.send(Finalize{std::move(reply)}));
        ignore_result(answer.recv());
    }
    if (writer_thread_) {
        // The reply was sent from inside the writer loop; the join also waits until the file
        // object is destroyed.
        writer_thread_->join();
        writer_thread_.reset();
    }
}

void RecorderState::shutdown_worker() {
    // Must come while worker_sender_ is still set, since otherwise the worker would not be asked
    // to release the writer.
    detach_writer();
    if (worker_sender_) {
        ignore_result(worker_sender_->send(WorkerMessage(WorkerCommand(Shutdown{}))));
        worker_sender_.reset();
    }
    if (worker_thread_) {
        if (!join_within(*worker_thread_, limits_.stop))
            logging::log_error(log_target, "[Recorder] Audio worker did not stop within {} ms; abandoned",
                               limits_.stop.count());
        // join_within has joined or detached the thread, so the object can be destroyed.
        worker_thread_.reset();
    }
    stream_failed_.reset();
    device_name_.reset();
    current_path_.reset();
    sample_rate_ = 0;
    channels_ = 0;
}

std::optional<std::string> RecorderState::get_current_recording_id() const {
    if (!is_recording_->load() || !current_path_)
        return std::nullopt;
    // Removes just the last extension, which init_session added: "a.b.wav" gives back "a.b".
    std::string stem = current_path_->stem().native();
    if (!is_valid_utf8(stem))
        return std::nullopt;
    return stem;
}

}  // namespace tovra::recorder
