/*
 * Runs a recording from the caller's thread by starting threads, sending them messages and waiting
 * for their answers. warm_up opens the stream on a worker thread; init_session builds on it,
 * creating the file, starting a writer thread and handing the worker a sender to it; stopping ends
 * the flow of audio first and then finalises the file. worker_sender_ and writer_sender_ are
 * filled only after the other thread has confirmed, so they show how far a session has come.
 * Nothing here takes a lock, so calls must not overlap.
 */
#include "recorder/recorder_state.h"

#include <exception>
#include <format>
#include <system_error>
#include <utility>

#include "recorder/device_selection.h"
#include "support/cpu_ticks.h"
#include "support/debug_format.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/private_dirs.h"
#include "support/thread_name.h"
#include "support/utf8.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "tovra_lib::recorder::recorder";

// Drops a result on purpose, where the other thread may be gone already and the cleanup that
// follows must run regardless.
void ignore_result(const auto&) {}

// Joins a worker that ends within the limit; leaves one that does not to
// end on its own. True when it ended.
bool join_within(WorkerThread& worker, std::chrono::milliseconds limit) {
    // The worker drops its end signal without sending a value, so a normal end also arrives as an
    // error; only the timeout kind means it is still running.
    auto ended = worker.ended.recv_for(limit);
    if (!ended && ended.error().kind == RecvTimeoutError::Kind::timeout) {
        // Destroying a joinable std::thread ends the process, so the thread is let go before the
        // caller drops it.
        worker.thread.detach();
        return false;
    }
    worker.thread.join();
    return true;
}

}  // namespace

std::expected<void, std::string> check_recording_id(std::string_view recording_id) {
    // The id "a.b" passes and "a/b" does not; a NUL is found even in mid-string, since the view
    // carries its length.
    if (recording_id.empty() || recording_id == "." || recording_id == ".." ||
        recording_id.find('/') != std::string_view::npos || recording_id.find('\0') != std::string_view::npos)
        return std::unexpected(std::format("Recording id must be a plain file name: {}", debug_str(recording_id)));
    return {};
}

RecorderState::RecorderState(std::shared_ptr<platform::AudioHost> host, WorkerLimits limits)
    : host_(std::move(host)), limits_(limits) {}

RecorderState::~RecorderState() { shutdown_worker(); }

std::expected<std::vector<std::string>, std::string> RecorderState::enumerate_devices() {
    auto devices = host_->devices();
    if (!devices)
        return std::unexpected(std::format("Failed to get input devices: {}", devices.error()));
    std::vector<std::string> names;
    for (const auto& device : *devices) {
        if (!device->supports_input())
            continue;
        if (auto name = device->name())
            names.push_back(std::move(*name));
    }
    return names;
}

std::expected<void, std::string> RecorderState::warm_up(const std::string& device,
                                                        std::optional<std::uint32_t> sample_rate) {
    // The worker sets this flag from its own thread. It is read only here, so a lost stream leads
    // to a new worker at the next warm_up, not sooner.
    if (worker_sender_ && worker_thread_ && device_name_ && *device_name_ == device && stream_failed_ &&
        !stream_failed_->load())
        return {};
    // Comes before the device lookup, so each failure below leaves the state cold, even if a
    // healthy worker was running on another device.
    shutdown_worker();

    auto chosen = find_input_device(*host_, device);
    if (!chosen)
        return std::unexpected(chosen.error());

    auto ranges = (*chosen)->supported_input_configs();
    if (!ranges)
        return std::unexpected(ranges.error());
    // The rate is a wish: if 16000 is wanted and the sole range is one-channel from 44100 to
    // 48000, the stream runs at 44100. The members therefore take their values from config, not
    // from the argument.
    auto config = select_input_config(*ranges, sample_rate.value_or(default_target_sample_rate));
    if (!config)
        return std::unexpected(config.error());

    auto [sender, receiver] = channel<WorkerMessage>();
    // A new flag for each worker: an abandoned one that fails late marks its own flag, not its
    // successor's.
    auto stream_failed = std::make_shared<std::atomic<bool>>(false);
    auto [ready, report] = oneshot<std::expected<void, std::string>>();
    auto [ended_sender, ended] = oneshot<std::monostate>();
    WorkerSetup setup{*chosen, *config, std::move(receiver), sender, is_recording_, stream_failed, std::move(ready)};
    std::thread thread;
    try {
        thread = std::thread([setup = std::move(setup), end_signal = std::move(ended_sender)]() mutable {
            set_current_thread_name("audio-worker");
            // Taken before setup is moved away, because the handler below still needs it.
            auto failed = setup.stream_failed;
            try {
                // An exception leaving a thread's function would end the process.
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

    auto started = report.recv_for(limits_.start);
    // Covers three cases: no report in time, a worker that ended without reporting, and a report
    // that carries the stream's error.
    if (!started || !*started) {
        // The worker has ended or is left to end on its own; the state
        // stays cold.
        ignore_result(sender.send(WorkerMessage(WorkerCommand(Shutdown{}))));
        // A worker that is out of time is detached at once; join_within would add the stop limit
        // to the wait.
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
    worker_thread_.emplace(std::move(worker));
    worker_sender_ = std::move(sender);
    stream_failed_ = std::move(stream_failed);
    device_name_ = device;
    sample_rate_ = config->sample_rate;
    channels_ = config->channels;
    return {};
}

// Needs worker_sender_ to be set. The worker handles messages in order, so its answer also means
// that all blocks queued before the command are dealt with. The wait has no time limit, but ends
// with an error if the acknowledgement is dropped unanswered.
template <class Command>
std::expected<void, std::string> RecorderState::command_worker(std::string_view send_failure,
                                                               std::string_view ack_failure) {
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
    // Done before the earlier session is touched, so a bad id or folder leaves that session
    // attached.
    if (auto created = create_private_dirs(output_folder); !created)
        return std::unexpected(std::format("Failed to create output directory: {}", os_error_text(created.error())));
    const fs::path path = output_folder / (recording_id + ".wav");

    // warm_up returns early for a warm worker and would leave the old writer in place. Its thread
    // must be joined before attach_new_writer assigns writer_thread_, as assigning over a joinable
    // thread ends the process.
    detach_writer();
    if (auto warm = warm_up(device, sample_rate); !warm)
        return warm;
    return attach_new_writer(path);
}

std::expected<void, std::string> RecorderState::attach_new_writer(const fs::path& path) {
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
        std::error_code ignored;
        fs::remove(path, ignored);
        return std::unexpected(std::format("Failed to start WAV writer thread: {}", os_error_text(failure.code())));
    }

    // A session that could not be attached leaves no file: the writer
    // finishes, its thread ends, and the file is removed.
    auto discard = [&](std::string message) -> std::expected<void, std::string> {
        // The worker may still hold a copy of the sender, so the writer's loop would not end by
        // itself; Finalize ends it and lets the join return.
        auto [reply, answer] = oneshot<FinalizeReply>();
        ignore_result(sender.send(Finalize{std::move(reply)}));
        ignore_result(answer.recv());
        thread.join();
        std::error_code ignored;
        fs::remove(path, ignored);
        return std::unexpected(std::move(message));
    };

    auto [ack, acknowledged] = oneshot<std::monostate>();
    if (auto sent = worker_sender_->send(WorkerMessage(WorkerCommand(AttachWriter{sender, std::move(ack)}))); !sent)
        return discard(std::format("Failed to attach writer to worker: {}", sent.error()));
    if (auto answer = acknowledged.recv(); !answer)
        return discard(std::format("Worker failed to confirm writer attach: {}", answer.error()));

    writer_sender_ = std::move(sender);
    writer_thread_ = std::move(thread);
    // Set only once the session stands, because cancel_recording deletes whatever file this names.
    current_path_ = path;
    logging::log_info(log_target, "[Recorder] Session initialized: {} Hz, {} channels, file: {}", sample_rate_,
                      channels_, debug_optional(current_path_));
    return {};
}

std::expected<void, std::string> RecorderState::start_recording() {
    if (!worker_sender_)
        return std::unexpected(std::string("No recording session initialized"));
    // The decode after this recording chooses its threads from the cores
    // idle while it was spoken, instead of waiting to measure them.
    support::mark_cpu_ticks();
    return command_worker<Start>("Failed to send start command", "Failed to receive start confirmation");
}

std::expected<RecordingResult, std::string> RecorderState::stop_recording() {
    // Must come before Finalize: the worker passes on the blocks queued ahead of Stop, and
    // Finalize then lines up behind them. The writer reads nothing after Finalize, so the other
    // order would lose the end of the recording.
    if (worker_sender_)
        ignore_result(command_worker<Stop>("", ""));

    RecordingResult result{{}, sample_rate_, channels_, 0.0f, std::nullopt};
    std::error_code write_error;
    if (writer_sender_) {
        // Emptied first, so a second stop skips the finalising and reports 0.0 seconds with the
        // same path.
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
    if (current_path_)
        result.file_path = utf8_lossy(current_path_->native());
    logging::log_info(log_target, "[Recorder] Recording finalized: {:.2f}s, file: {}", result.duration_seconds,
                      debug_optional(current_path_));
    // Checked after the join, so the writer is gone even on failure; the path stays, and
    // cancel_recording can still delete the partial file.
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
    detach_writer();
    // The writer thread has been joined by now, so nothing writes to the file any more. The path
    // is forgotten even if the removal fails.
    if (current_path_) {
        std::error_code ignored;
        fs::remove(*current_path_, ignored);
        logging::log_debug(log_target, "[Recorder] Deleted cancelled recording file: {}", debug_path(*current_path_));
        current_path_.reset();
    }
    return {};
}

void RecorderState::detach_writer() {
    if (writer_sender_) {
        Sender<WriterMessage> sender = std::move(*writer_sender_);
        writer_sender_.reset();
        // The worker lets go of this writer first, so that nothing reaches it
        // after the file is finalised.
        if (worker_sender_)
            ignore_result(command_worker<DetachWriter>("", ""));
        auto [reply, answer] = oneshot<FinalizeReply>();
        ignore_result(sender.send(Finalize{std::move(reply)}));
        // The answer is only waited for; a write error of a session closed this way is not
        // reported.
        ignore_result(answer.recv());
    }
    if (writer_thread_) {
        writer_thread_->join();
        writer_thread_.reset();
    }
}

void RecorderState::shutdown_worker() {
    // Goes first, while the worker can still acknowledge the detach.
    detach_writer();
    if (worker_sender_) {
        // The input callback has its own sender, so dropping ours would not end the worker's loop;
        // it needs the message.
        ignore_result(worker_sender_->send(WorkerMessage(WorkerCommand(Shutdown{}))));
        worker_sender_.reset();
    }
    if (worker_thread_) {
        if (!join_within(*worker_thread_, limits_.stop))
            logging::log_error(log_target, "[Recorder] Audio worker did not stop within {} ms; abandoned",
                               limits_.stop.count());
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
    // Only the last extension goes: "a.b.wav" gives back the id "a.b".
    std::string stem = current_path_->stem().native();
    if (!is_valid_utf8(stem))
        return std::nullopt;
    return stem;
}

}  // namespace tovra::recorder
