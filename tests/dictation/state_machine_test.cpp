#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <expected>
#include <format>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "dictation/dictation_pipeline.h"
#include "dictation/dictation_state_machine.h"
#include "dictation_test_support.h"
#include "support/json/writer.h"

namespace tovra::dictation {
namespace {

namespace fs = std::filesystem;
using test::await_payloads;
using test::payloads;
using Result = std::expected<DictationOutcome, std::string>;
using enum DictationStatus;

constexpr std::string_view kState = "tovra://dictation_state";

// A pipeline the test ends: each run records its payload and waits for the
// next scripted result, or for its stop token. The result "throw" makes the
// run throw instead.
class ScriptedPipeline {
public:
    // The lambda holds a bare pointer to this object, so the object must outlive every run the
    // machine starts.
    PipelineRunner runner() {
        return [this](app::AppHandle, AudioReadyPayload payload, std::stop_token stop) -> Result {
            std::unique_lock held(mutex_);
            calls_.push_back(std::move(payload));
            changed_.notify_all();
            // The wait gives up the mutex, so finish can be called while a run is blocked here. It
            // returns the predicate's value: a result already queued wins over a stop request, and
            // false means stopped with an empty queue.
            if (!changed_.wait(held, stop, [&] { return !results_.empty(); })) {
                ++stopped_;
                changed_.notify_all();
                return std::unexpected(std::string(dictation_cancelled));
            }
            // Results are used in the order they were queued, one per run. One queued before its
            // run begins is taken without any waiting.
            Result result = std::move(results_.front());
            results_.pop_front();
            // An error result has no text to look at, hence the first check. The entry is already
            // off the queue, so the next run does not throw again.
            if (result && result->text == "throw") throw std::runtime_error("boom");
            return result;
        };
    }

    // A transcript, or "throw".
    void finish(std::string text, std::optional<std::string> paste_result = std::nullopt) {
        finish(Result(DictationOutcome{.text = std::move(text), .paste_result = std::move(paste_result)}));
    }
    void finish(Result result) {
        std::lock_guard held(mutex_);
        results_.push_back(std::move(result));
        changed_.notify_all();
    }

    // The payloads of the first count runs, once that many began.
    std::vector<AudioReadyPayload> await_calls(std::size_t count) {
        // The outcome of the wait is ignored. After 30 seconds the list goes back as it stands,
        // perhaps too short, so callers check its size.
        std::unique_lock held(mutex_);
        changed_.wait_for(held, std::chrono::seconds(30), [&] { return calls_.size() >= count; });
        return calls_;
    }

    // The count runs over the whole life of the object, not since the last call. False means that
    // 30 seconds passed first.
    bool await_stopped(int count) {
        std::unique_lock held(mutex_);
        return changed_.wait_for(held, std::chrono::seconds(30), [&] { return stopped_ >= count; });
    }

private:
    std::mutex mutex_;
    // The plain condition_variable has no wait that takes a stop token, so the _any variant is
    // needed.
    std::condition_variable_any changed_;
    std::vector<AudioReadyPayload> calls_;
    std::deque<Result> results_;
    int stopped_ = 0;
};

// Builds the expected text with the same payload type and writer, so it would follow any change of
// the format. The literal strings in the main road test are what pin field names, nulls and order.
std::string published_state(DictationStatus status, std::optional<std::string> text = std::nullopt,
                  std::optional<std::string> error = std::nullopt, std::optional<std::string> paste_result = std::nullopt) {
    return json::to_text(DictationStatePayload{status, std::move(text), std::move(error), std::move(paste_result)});
}

class StateMachineTest : public test::DictationAppTest {
protected:
    void SetUp() override {
        // The runner points into pipeline, a member of this same fixture, which is why TearDown
        // shuts the machine down before the members go.
        machine = DictationStateMachine::create(app, pipeline.runner());
        state.manage(machine);
    }
    // Some tests end with a recording still active and others with none, so the result of the
    // cancel is of no interest.
    void TearDown() override {
        machine->shutdown();
        (void)cancel_native_dictation_for_app(app);
    }

    std::vector<std::string> published(std::size_t count) { return await_payloads(host, kState, count); }

    // The count-th publication, once it came.
    std::string publication(std::size_t count) {
        // A short list yields a readable text instead of an index past the end: publication(3)
        // after two publications gives "(only 2 published)", which then fails the caller's
        // comparison.
        const auto all = published(count);
        return all.size() >= count ? all[count - 1] : std::format("(only {} published)", all.size());
    }

    // Checks that the event was accepted, not that it had an effect: an ignored event passes too.
    // A failed assertion here leaves this helper, not the calling test.
    void send(DictationEvent event) { ASSERT_TRUE(machine->send(event)); }

    ScriptedPipeline pipeline;
    std::shared_ptr<DictationStateMachine> machine;
};

TEST_F(StateMachineTest, MainRoadRecordsTranscribesAndCompletes) {
    home.write_config(config());
    send(DictationEvent::Start);
    ASSERT_EQ(published(1), std::vector<std::string>{R"({"status":"Recording","text":null,"error":null,"pasteResult":null})"});
    // The id is read while the recording is active, to be compared later with what the pipeline
    // receives.
    const auto id = active_id();
    ASSERT_TRUE(id);

    send(DictationEvent::Start);  // ignored while recording
    send(DictationEvent::Stop);
    ASSERT_EQ(published(2).size(), 2u);
    const auto calls = pipeline.await_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].recordingId, *id);
    EXPECT_TRUE(fs::exists(calls[0].filePath));
    EXPECT_EQ(payloads(host, "dictation:audio-ready").size(), 1u);

    send(DictationEvent::Start);  // ignored while processing
    send(DictationEvent::Stop);
    // The paste's result goes out with the transcript.
    pipeline.finish("hello there", "pasted_no_original");
    ASSERT_EQ(publication(3),
              R"({"status":"Completed","text":"hello there","error":null,"pasteResult":"pasted_no_original"})");

    // The stop left the runtime at "Transcribing": a start is declined and
    // nothing is published, until the interface mirrors the end.
    {
        // The declined start publishes nothing, so its log line is the one sign that it was
        // handled. Without this wait the change to Idle below could overtake it and let it
        // through.
        test::LogCapture log;
        send(DictationEvent::Start);
        ASSERT_TRUE(test::await_log(log, "[tovra_lib::dictation_manager][INFO] [DictationManager] Ignoring native "
                                         "dictation start while runtime is Transcribing"));
    }
    ASSERT_TRUE(runtime_status->transition(app, RuntimeStatus::Idle, std::nullopt));
    send(DictationEvent::Start);
    ASSERT_EQ(published(4).size(), 4u);
    send(DictationEvent::Cancel);
    // The full list also proves that the ignored events left no trace. A cancel during recording
    // goes from Recording to Idle with no Processing between.
    EXPECT_EQ(published(5), (std::vector<std::string>{published_state(Recording), published_state(Processing),
                                                      published_state(Completed, "hello there", std::nullopt, "pasted_no_original"),
                                                      published_state(Recording),
                                                      published_state(Idle)}));
    EXPECT_EQ(active_id(), std::nullopt);
    // Still one run: the cancelled second recording was not handed over.
    EXPECT_EQ(pipeline.await_calls(1).size(), 1u);
}

TEST_F(StateMachineTest, CancelWhileProcessingAbortsThePipelineAndDropsItsResult) {
    home.write_config(config());
    send(DictationEvent::Start);
    send(DictationEvent::Stop);
    // Waiting for the run to begin makes sure that the cancel meets a running pipeline.
    const auto calls = pipeline.await_calls(1);
    ASSERT_EQ(calls.size(), 1u);
    send(DictationEvent::Cancel);
    ASSERT_TRUE(pipeline.await_stopped(1));
    // The run has already ended through its stop token, so this stays in the queue. A Completed
    // entry in the list below would mean that it got out.
    pipeline.finish("too late");

    // The stop left the runtime busy, and the start below would be declined without this.
    ASSERT_TRUE(runtime_status->transition(app, RuntimeStatus::Idle, std::nullopt));
    send(DictationEvent::Stop);  // ignored while idle
    send(DictationEvent::Start);
    EXPECT_EQ(published(4),
              (std::vector<std::string>{published_state(Recording), published_state(Processing), published_state(Idle), published_state(Recording)}));
    EXPECT_TRUE(fs::exists(calls[0].filePath));
}

TEST_F(StateMachineTest, EachPipelineEndingIsPublishedByItsRule) {
    // The path need not exist, because the scripted pipeline does not open it.
    const AudioReadyPayload handed{"native-1", "/nowhere/native-1.wav", 16000, 1, 1.0f};
    test::LogCapture log;
    ASSERT_TRUE(machine->hand_over(handed));
    pipeline.finish(std::unexpected(std::string("Transcription returned empty text")));
    ASSERT_EQ(published(2).size(), 2u);
    ASSERT_TRUE(machine->hand_over(handed));
    pipeline.finish("throw");
    ASSERT_EQ(published(4).size(), 4u);
    ASSERT_TRUE(machine->hand_over(handed));
    // The pipeline itself reports a cancellation here. Together with the Cancel below it must give
    // a single Idle and no Error.
    pipeline.finish(std::unexpected(std::string(dictation_cancelled)));
    ASSERT_EQ(pipeline.await_calls(3).size(), 3u);
    send(DictationEvent::Cancel);

    EXPECT_EQ(published(6), (std::vector<std::string>{
                                published_state(Processing), published_state(Error, std::nullopt, "Transcription returned empty text"),
                                published_state(Processing), published_state(Error, std::nullopt, "pipeline task failed: boom"),
                                published_state(Processing), published_state(Idle)}));
    EXPECT_EQ(pipeline.await_calls(3)[0], handed);
    EXPECT_TRUE(log.contains("[tovra_lib::dictation_state_machine][ERROR] [DictationStateMachine] Pipeline error: "
                             "Transcription returned empty text"));
}

TEST_F(StateMachineTest, AHandOverWhileAPipelineRunsIsNotTranscribedAndFreesTheRuntime) {
    ASSERT_TRUE(machine->hand_over({"native-1", "/a.wav", 16000, 1, 1.0f}));
    // The first run must be under way before the second recording arrives.
    ASSERT_EQ(pipeline.await_calls(1).size(), 1u);
    ASSERT_TRUE(runtime_status->transition(app, RuntimeStatus::Transcribing, "Finalizing background recording"));
    ASSERT_TRUE(machine->hand_over({"native-2", "/b.wav", 16000, 1, 1.0f}));
    // One change is the Transcribing set above, the other the return to Idle that the refused
    // recording causes.
    const auto changes = await_payloads(host, "dictation:state-changed", 2);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(runtime_now().status, RuntimeStatus::Idle);
    EXPECT_EQ(runtime_now().message, std::nullopt);

    pipeline.finish("first");
    EXPECT_EQ(published(2), (std::vector<std::string>{published_state(Processing), published_state(Completed, "first")}));
    EXPECT_EQ(pipeline.await_calls(1).size(), 1u);
}

TEST_F(StateMachineTest, FailedStartsAndEmptyStopsArePublished) {
    send(DictationEvent::Start);
    ASSERT_EQ(published(1).size(), 1u);
    home.write_config(config());
    send(DictationEvent::Start);
    ASSERT_EQ(published(2).size(), 2u);
    // Takes the recording away behind the machine's back, so the Stop finds nothing to hand over
    // and goes to Idle without Processing.
    ASSERT_TRUE(sync_native_dictation_idle_for_app(app));
    send(DictationEvent::Stop);
    EXPECT_EQ(published(3),
              (std::vector<std::string>{
                  published_state(Error, std::nullopt,
                        "Runtime config is missing. Open Tovra once before using background dictation."),
                  published_state(Recording), published_state(Idle)}));
    ASSERT_TRUE(recorder::cancel_recording(*recorder_data));
}

// Recordings started and stopped outside the machine (toggle shortcut and
// tray, push-to-talk, commands) are published and transcribed like the
// machine's own, so the runtime does not stay at "Transcribing".
TEST_F(StateMachineTest, RoutedRecordingsAreHandedToThePipeline) {
    home.write_config(config());
    // Publications are counted from the start of the test and each round adds three, so the second
    // round waits for numbers 4, 5 and 6.
    std::size_t seen = 0;
    for (const bool toggle : {true, false}) {
        // The first round's stop leaves the runtime at Transcribing, which would block the second
        // start.
        ASSERT_TRUE(runtime_status->transition(app, RuntimeStatus::Idle, std::nullopt));
        ASSERT_TRUE(toggle ? toggle_native_dictation_for_app(app) : start_routed_dictation(app));
        ASSERT_EQ(publication(seen + 1), published_state(Recording));
        const auto id = active_id();
        ASSERT_TRUE(id);
        if (toggle) {
            ASSERT_TRUE(toggle_native_dictation_for_app(app));
        } else {
            auto stopped = stop_routed_dictation(app);
            // Two levels are checked: the call succeeded, and it did return a recording.
            ASSERT_TRUE(stopped && *stopped);
            EXPECT_EQ((*stopped)->recordingId, *id);
        }
        ASSERT_EQ(publication(seen + 2), published_state(Processing));
        const auto calls = pipeline.await_calls(toggle ? 1 : 2);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().recordingId, *id);
        pipeline.finish("routed");
        ASSERT_EQ(publication(seen + 3), published_state(Completed, "routed"));
        seen += 3;
    }
    EXPECT_EQ(payloads(host, "dictation:audio-ready").size(), 2u);
}

TEST_F(StateMachineTest, AfterShutdownSendingFails) {
    // TearDown calls shutdown again after this, so a second call has to be harmless.
    machine->shutdown();
    EXPECT_EQ(machine->send(DictationEvent::Start).error(), "channel closed");
    EXPECT_EQ(machine->hand_over({}).error(), "channel closed");
}

}  // namespace
}  // namespace tovra::dictation
