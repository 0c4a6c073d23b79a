/*
 * Runs dictation as a state machine on one thread that takes messages from a channel. send and
 * hand_over only queue work; Loop acts on it, starting or stopping the recorder and giving each
 * finished recording to a pipeline on a thread of its own. That thread reports back through the
 * same channel, so status changes stay on the loop thread and need no lock. Each pipeline has a
 * generation number, by which the loop tells the current result from one that was cancelled.
 * shutdown queues Close and joins.
 */
#include "dictation/dictation_state_machine.h"

#include <exception>
#include <format>
#include <map>
#include <utility>

#include "dictation/dictation_pipeline.h"
#include "dictation/dictation_runtime.h"
#include "support/json/writer.h"
#include "support/logging/logging.h"
#include "support/thread_name.h"

namespace tovra::dictation {
namespace {

constexpr std::string_view log_target = "tovra_lib::dictation_state_machine";

using Message = DictationStateMachine::Message;
using PipelineEnded = DictationStateMachine::PipelineEnded;

// The loop's state; only the loop thread touches it.
class Loop {
public:
    Loop(app::AppHandle app, PipelineRunner pipeline, Sender<Message> self, Receiver<Message> inbox)
        : app_(app), pipeline_(std::move(pipeline)), self_(std::move(self)), inbox_(std::move(inbox)) {}

    void run() {
        set_current_thread_name("dictation-loop");
        for (;;) {
            auto message = inbox_.recv();
            // The loop keeps a sender of its own in self_, so dropping the machine's sender would
            // not close the channel; Close is what ends a normal run.
            if (!message || std::holds_alternative<DictationStateMachine::Close>(*message)) break;
            if (auto* event = std::get_if<DictationEvent>(&*message))
                on_event(*event);
            else if (auto* ended = std::get_if<PipelineEnded>(&*message))
                on_pipeline_end(std::move(*ended));
            else
                on_hand_over(std::move(std::get<DictationStateMachine::HandOver>(*message).payload));
        }
        // Nothing is published on the way out.
        for (auto& [generation, thread] : threads_) thread.request_stop();
        // Destroying a jthread joins it. All stops were requested first, so the pipelines wind
        // down side by side and not one after another.
        threads_.clear();
    }

private:
    void publish(DictationStatus status, std::optional<std::string> text = std::nullopt,
                 std::optional<std::string> error = std::nullopt, std::optional<std::string> paste_result = std::nullopt) {
        status_ = status;
        emit_dictation_state(app_, {.status = status,
                                    .text = std::move(text),
                                    .error = std::move(error),
                                    .paste_result = std::move(paste_result)});
    }

    // The statuses from which Start is accepted; a Start during Recording or Processing is
    // ignored.
    bool at_rest() const {
        return status_ == DictationStatus::Idle || status_ == DictationStatus::Completed ||
               status_ == DictationStatus::Error;
    }

    void on_event(DictationEvent event) {
        if (running_) {
            // Start and Stop wait for the pipeline; only Cancel ends it.
            if (event == DictationEvent::Cancel) {
                // Idle follows at once, without waiting for the pipeline thread to finish.
                abort_pipeline();
                publish(DictationStatus::Idle);
            }
            return;
        }
        if (event == DictationEvent::Start && at_rest()) {
            if (auto started = start_native_dictation_for_app(app_); !started) {
                publish(DictationStatus::Error, std::nullopt, std::move(started.error()));
                return;
            }
            // A start that was declined (a busy runtime) leaves the status.
            auto runtime = app_.try_state<DictationRuntime>();
            // Success alone does not prove that recording began, so Recording is published only
            // when the runtime's snapshot says so.
            if (!runtime) return;
            if (auto snapshot = runtime->snapshot(); snapshot && snapshot->status == RuntimeStatus::Recording)
                publish(DictationStatus::Recording);
        } else if (event == DictationEvent::Stop && status_ == DictationStatus::Recording) {
            // Three endings: an error is shown, a stop without a file returns to Idle, and a file
            // goes on to transcription.
            auto stopped = stop_native_dictation_for_app(app_);
            if (!stopped)
                publish(DictationStatus::Error, std::nullopt, std::move(stopped.error()));
            else if (!*stopped)
                publish(DictationStatus::Idle);
            else
                begin_pipeline(std::move(**stopped));
        } else if (event == DictationEvent::Cancel && (status_ == DictationStatus::Recording || status_ == DictationStatus::Processing)) {
            (void)cancel_native_dictation_for_app(app_);
            // Published whatever the native cancel returned, so a failure there cannot hold the
            // machine in its old status.
            publish(DictationStatus::Idle);
        }
    }

    void on_hand_over(AudioReadyPayload payload) {
        if (running_) {
            // One transcription at a time: the file stays as announced, and
            // the status the stop left must not refuse every later start.
            logging::log_info(log_target,
                              "[DictationStateMachine] Recording {} handed over while a transcription runs; not "
                              "transcribed",
                              payload.recordingId);
            (void)set_runtime_status(app_, RuntimeStatus::Idle, std::nullopt);
            return;
        }
        // The machine's own status is not checked: a routed recording may arrive while it is still
        // Idle.
        begin_pipeline(std::move(payload));
    }

    void begin_pipeline(AudioReadyPayload payload) {
        // Published before the thread exists, so that Processing goes out ahead of the Pasting
        // event the pipeline may emit.
        publish(DictationStatus::Processing);
        const std::uint64_t generation = next_generation_++;
        running_ = generation;
        // The closure owns copies of what it needs. The stop token is the jthread's own, the one
        // that request_stop() on this map entry triggers.
        threads_.emplace(generation, std::jthread([app = app_, pipeline = pipeline_, sender = self_, generation,
                                                   payload = std::move(payload)](std::stop_token stop) mutable {
            set_current_thread_name("dictation-pipe");
            PipelineEnded ended{.generation = generation, .result = {}, .failed = false};
            // An exception that left the thread function would terminate the process, so it
            // becomes a failed result and the loop still gets its message.
            try {
                ended.result = pipeline(app, std::move(payload), stop);
            } catch (const std::exception& error) {
                ended.failed = true;
                ended.result = std::unexpected(std::format("pipeline task failed: {}", error.what()));
            } catch (...) {
                ended.failed = true;
                ended.result = std::unexpected(std::string("pipeline task failed: unknown exception"));
            }
            (void)sender.send(std::move(ended));
        }));
    }

    // The pipeline ends at its next wait; its result, when it arrives,
    // belongs to an old generation and is dropped.
    void abort_pipeline() {
        if (!running_) return;
        if (auto it = threads_.find(*running_); it != threads_.end()) it->second.request_stop();
        // Only the claim to be current is dropped. The thread stays in threads_ until its end
        // message arrives, because erasing it here would join it and block the loop.
        running_.reset();
    }

    void on_pipeline_end(PipelineEnded ended) {
        // The thread sent this as its last act; joining it is immediate.
        threads_.erase(ended.generation);
        // If run 1 is cancelled and run 2 started, the end of run 1 finds running_ at 2: its
        // thread is joined and its result goes no further.
        if (running_ != ended.generation) return;
        running_.reset();
        if (ended.failed) {
            publish(DictationStatus::Error, std::nullopt, std::move(ended.result.error()));
        } else if (ended.result) {
            if (status_ == DictationStatus::Processing)
                publish(DictationStatus::Completed, std::move(ended.result->text), std::nullopt,
                        std::move(ended.result->paste_result));
        } else if (ended.result.error() != dictation_cancelled) {
            // A cancelled result skips this branch and publishes nothing.
            logging::log_error(log_target, "[DictationStateMachine] Pipeline error: {}", ended.result.error());
            publish(DictationStatus::Error, std::nullopt, std::move(ended.result.error()));
        }
    }

    app::AppHandle app_;
    PipelineRunner pipeline_;
    Sender<Message> self_;
    Receiver<Message> inbox_;
    DictationStatus status_ = DictationStatus::Idle;
    // The generation whose result is still wanted; empty when no pipeline is current.
    std::optional<std::uint64_t> running_;
    std::uint64_t next_generation_ = 1;
    // May hold more than one thread: the current pipeline and cancelled ones still winding down.
    std::map<std::uint64_t, std::jthread> threads_;
};

}  // namespace

// Called from the loop thread and, for Pasting, from a pipeline thread.
void emit_dictation_state(app::AppHandle app, const DictationStatePayload& payload) {
    app.shell().emit(dictation_state_event, json::to_text(payload));
}

std::shared_ptr<DictationStateMachine> DictationStateMachine::create(app::AppHandle app) {
    return create(app, run_dictation_pipeline);
}

std::shared_ptr<DictationStateMachine> DictationStateMachine::create(app::AppHandle app, PipelineRunner pipeline) {
    auto [sender, receiver] = channel<Message>();
    // The sender is copied here and moved into the loop on the next line; the order matters, as a
    // moved-from sender would leave the machine without a working channel.
    std::shared_ptr<DictationStateMachine> machine(new DictationStateMachine(sender));
    auto loop = std::make_shared<Loop>(app, std::move(pipeline), std::move(sender), std::move(receiver));
    // The thread owns the Loop but not the machine, so it does not keep the machine alive and the
    // destructor can run.
    machine->loop_ = std::jthread([loop] { loop->run(); });
    return machine;
}

DictationStateMachine::~DictationStateMachine() { shutdown(); }

// Success means that the event was queued, not that it was accepted; the outcome shows in the
// published state.
std::expected<void, std::string> DictationStateMachine::send(DictationEvent event) {
    if (!sender_.send(event)) return std::unexpected(std::string("channel closed"));
    return {};
}

std::expected<void, std::string> DictationStateMachine::hand_over(AudioReadyPayload payload) {
    if (!sender_.send(HandOver{std::move(payload)})) return std::unexpected(std::string("channel closed"));
    return {};
}

void DictationStateMachine::shutdown() {
    (void)sender_.send(Close{});
    // Also waits for the pipeline threads, which the loop joins on its way out. A second call
    // finds nothing to join, so the destructor may follow an explicit shutdown. It must not run on
    // the loop thread, which cannot join itself.
    if (loop_.joinable()) loop_.join();
}

}  // namespace tovra::dictation
