/*
 * Runs background dictation from start to stop, cancel, toggle and sync, against a fake microphone
 * and a temporary home. A test writes the configuration, starts a recording, may feed it samples
 * and then ends it in one of several ways. The outcome is read from separate places that have to
 * agree: the manager's active id, the recorder's own id, the runtime status, the App Nap count and
 * the events sent to the host. Failures are brought about by poisoned locks, a hook on the clock
 * and a limit on file size, and a poisoned lock has to be cleared before the next operation can
 * succeed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <format>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dictation/dictation_manager.h"
#include "dictation_test_support.h"
#include "fixtures/file_size_limit.h"

namespace tovra::dictation {
namespace {

namespace fs = std::filesystem;
using test::app_nap;
using test::LogCapture;
using test::payloads;

constexpr std::string_view kChanged = "dictation:state-changed";
constexpr std::string_view kAudioReady = "dictation:audio-ready";
// The tail of each error caused by a poisoned lock. The text in front of it names the lock, which
// tells a failure of the manager from one of the runtime status.
const std::string kPoisoned = "poisoned lock: another task failed inside";

class BackgroundRecordingTest : public test::DictationAppTest {
protected:
    void TearDown() override {
        // Nothing may keep recording, or keep App Nap off, into the next test.
        (void)cancel_native_dictation_for_app(app);
        // Runs after every test, so an App Nap hold that outlives its recording fails the test
        // that leaked it.
        EXPECT_EQ(app_nap().active_count(), 0);
    }

    // A tenth of a second into the running recording.
    void speak() {
        // 1600 samples at 16000 per second in one channel are 0.1 s. A failed ASSERT in here
        // leaves only this helper; the test that called it goes on.
        auto stream = mic->wait_for_stream(1);
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(stream->deliver(std::span<const float>(std::vector<float>(1600, 0.25f))));
    }

    // Gives each state change as status and message joined by a bar, in the order sent, with a
    // missing message written as null.
    std::vector<std::string> statuses() {
        std::vector<std::string> seen;
        for (const auto& payload : payloads(host, kChanged)) {
            const auto json = nlohmann::json::parse(payload);
            seen.push_back(json["status"].get<std::string>() + "|" +
                           (json["message"].is_null() ? "null" : json["message"].get<std::string>()));
        }
        return seen;
    }

    // The recorder is read under its lock and the name is copied out. An empty result means that
    // the lock could not be taken or that no device name is set.
    std::string device() {
        auto recorder = recorder_data->recorder().lock();
        return recorder && (*recorder)->device_name() ? *(*recorder)->device_name() : "";
    }
};

TEST_F(BackgroundRecordingTest, StartRecordsAndStopAnnouncesTheFinishedFile) {
    auto settings = config();
    // A folder name made only of blanks counts as not set, so the file lands in the default
    // recordings folder. The configured 44100 has no effect here either: the result and the file
    // are both at 16000.
    settings.recordingOutputFolder = " \t ";
    settings.recordingSampleRate = 44100;
    home.write_config(settings);

    ASSERT_TRUE(start_native_dictation_for_app(app));
    const auto id = active_id();
    ASSERT_TRUE(id);
    // The prefix is asserted first, because substr(7) skips the seven characters of "native-" and
    // would throw on a shorter id.
    ASSERT_TRUE(id->starts_with("native-")) << *id;
    EXPECT_TRUE(std::ranges::all_of(id->substr(7), [](char c) { return std::isdigit(c); })) << *id;
    EXPECT_EQ(recorder_id(), id);
    EXPECT_EQ(device(), "default");
    ASSERT_EQ(app_nap().active_count(), 1);
    EXPECT_EQ(app_nap().events().back().reason, "Tovra Background Dictation");
    speak();

    auto stopped = stop_native_dictation_for_app(app);
    ASSERT_TRUE(stopped) << stopped.error();
    // The outer check is for an error, this one for an empty result, which is how a stop says that
    // there was nothing to finish.
    ASSERT_TRUE(*stopped);
    const auto wav = home.data() / "recordings" / (*id + ".wav");
    EXPECT_EQ((*stopped)->recordingId, *id);
    EXPECT_EQ((*stopped)->filePath, wav.string());
    EXPECT_EQ((*stopped)->sampleRate, 16000u);
    EXPECT_EQ((*stopped)->channels, 1u);
    EXPECT_FLOAT_EQ((*stopped)->durationSeconds, 0.1f);
    EXPECT_EQ(recorder::test::read_wav(wav).sample_rate, 16000u);

    EXPECT_EQ(payloads(host, kAudioReady),
              std::vector<std::string>{std::format(
                  R"({{"recordingId":"{}","filePath":"{}","sampleRate":16000,"channels":1,"durationSeconds":0.1}})",
                  *id, wav.string())});
    // There is no Idle at the end: after a direct stop the runtime stays at Transcribing, although
    // the manager, the recorder and App Nap have all let go of the recording.
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording|Listening from background runtime",
                                                    "Transcribing|Finalizing background recording"}));
    EXPECT_EQ(active_id(), std::nullopt);
    EXPECT_EQ(recorder_id(), std::nullopt);
    EXPECT_EQ(app_nap().active_count(), 0);
}

TEST_F(BackgroundRecordingTest, ConfiguredFolderAndDeviceAreUsedExactlyAsWritten) {
    auto settings = config();
    // The trailing blank is deliberate. Only a name that is entirely blank is treated as unset;
    // any other is used untrimmed, so the file must be in the folder whose name ends in a space.
    const auto folder = home.root() / "takes ";
    settings.recordingOutputFolder = folder.string();
    settings.recordingDeviceId = "Mic";
    home.write_config(settings);

    ASSERT_TRUE(start_native_dictation_for_app(app));
    EXPECT_EQ(device(), "Mic");
    auto stopped = stop_native_dictation_for_app(app);
    ASSERT_TRUE(stopped && *stopped);
    EXPECT_EQ((*stopped)->filePath, (folder / ((*stopped)->recordingId + ".wav")).string());
    EXPECT_TRUE(fs::exists((*stopped)->filePath));
}

TEST_F(BackgroundRecordingTest, WithoutConfigurationNothingRecords) {
    // The first start finds no configuration file, the second one that can't be parsed, and the
    // second error has to name the file. No event reaches the host in either case, so the
    // configuration is read before any status changes.
    EXPECT_EQ(start_native_dictation_for_app(app).error(),
              "Runtime config is missing. Open Tovra once before using background dictation.");
    home.write_raw_config("{ not json");
    auto unreadable = start_native_dictation_for_app(app);
    ASSERT_FALSE(unreadable);
    EXPECT_NE(unreadable.error().find("runtime-config.json"), std::string::npos) << unreadable.error();
    EXPECT_EQ(active_id(), std::nullopt);
    EXPECT_EQ(recorder_id(), std::nullopt);
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(app_nap().active_count(), 0);
}

TEST_F(BackgroundRecordingTest, ABusyRuntimeRefusesTheStartWithoutError) {
    home.write_config(config());
    for (const RuntimeStatus busy : {RuntimeStatus::Transcribing, RuntimeStatus::Pasting, RuntimeStatus::Cooldown}) {
        ASSERT_TRUE(runtime_status->transition(app, busy, "busy"));
        // A new capture for each pass, so the message for one status can't satisfy the check for
        // the next.
        LogCapture log;
        ASSERT_TRUE(start_native_dictation_for_app(app)) << to_text(busy);
        EXPECT_TRUE(log.contains(
            "[tovra_lib::dictation_manager][INFO] [DictationManager] Ignoring native dictation start while runtime is " +
            std::string(to_text(busy))));
        EXPECT_EQ(active_id(), std::nullopt) << to_text(busy);
        EXPECT_EQ(runtime_now().status, busy);
    }
    EXPECT_EQ(recorder_id(), std::nullopt);

    // A status of Recording without an active recording does not block a start; neither does an
    // earlier error.
    for (const RuntimeStatus free : {RuntimeStatus::Error, RuntimeStatus::Recording}) {
        ASSERT_TRUE(runtime_status->transition(app, free, std::nullopt));
        ASSERT_TRUE(start_native_dictation_for_app(app)) << to_text(free);
        EXPECT_TRUE(active_id()) << to_text(free);
        // Without this cancel the second pass would find the first recording still active, and the
        // check of active_id would pass without a new start.
        ASSERT_TRUE(cancel_native_dictation_for_app(app));
    }
}

TEST_F(BackgroundRecordingTest, ASecondStartKeepsTheFirstRecording) {
    home.write_config(config());
    ASSERT_TRUE(start_native_dictation_for_app(app));
    const auto first = active_id();
    ASSERT_TRUE(start_native_dictation_for_app(app));
    EXPECT_EQ(active_id(), first);
    EXPECT_EQ(recorder_id(), first);
    // The second start is ignored without another status event, so the interface sees just the
    // first.
    EXPECT_EQ(payloads(host, kChanged).size(), 1u);
}

TEST_F(BackgroundRecordingTest, StopCancelAndSyncWithoutARecordingChangeNothing) {
    auto stopped = stop_native_dictation_for_app(app);
    ASSERT_TRUE(stopped);
    // Having nothing to stop is a success with an empty result, not an error.
    EXPECT_EQ(*stopped, std::nullopt);
    EXPECT_TRUE(cancel_native_dictation_for_app(app));
    EXPECT_TRUE(sync_native_dictation_idle_for_app(app));
    EXPECT_TRUE(host.events().empty());
    EXPECT_EQ(runtime_now().status, RuntimeStatus::Idle);
}

TEST_F(BackgroundRecordingTest, StopAfterTheRecorderWasStoppedElsewhereEndsIdle) {
    home.write_config(config());
    ASSERT_TRUE(start_native_dictation_for_app(app));
    // The recorder is ended behind the manager's back, so the manager still tracks an id whose
    // recording is gone. The stop must then move on from Transcribing to Idle, since no audio will
    // be announced that could take the runtime further.
    ASSERT_TRUE(recorder::stop_recording(*recorder_data));
    ASSERT_TRUE(recorder::close_recording_session(*recorder_data));

    LogCapture log;
    auto stopped = stop_native_dictation_for_app(app);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, std::nullopt);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording|Listening from background runtime",
                                                    "Transcribing|Finalizing background recording",
                                                    "Idle|Recording already finalized"}));
    EXPECT_TRUE(payloads(host, kAudioReady).empty());
    EXPECT_TRUE(log.contains("[tovra_lib::dictation_manager][INFO] [DictationManager] Native recording was already "
                             "finalized by another stop path"));
}

TEST_F(BackgroundRecordingTest, CancelDiscardsTheRecording) {
    home.write_config(config());
    ASSERT_TRUE(start_native_dictation_for_app(app));
    const auto id = active_id();
    speak();
    const auto wav = home.data() / "recordings" / (*id + ".wav");
    // The file exists while the recording runs, so its absence afterwards is the work of the
    // cancel.
    ASSERT_TRUE(fs::exists(wav));

    ASSERT_TRUE(cancel_native_dictation_for_app(app));
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_EQ(active_id(), std::nullopt);
    EXPECT_EQ(statuses(), (std::vector<std::string>{"Recording|Listening from background runtime",
                                                    "Idle|Fn key chord ignored"}));
    EXPECT_EQ(app_nap().active_count(), 0);
}

TEST_F(BackgroundRecordingTest, SyncForgetsTheRecordingButLeavesTheRecorderRunning) {
    home.write_config(config());
    ASSERT_TRUE(start_native_dictation_for_app(app));
    const auto id = active_id();
    LogCapture log;
    ASSERT_TRUE(sync_native_dictation_idle_for_app(app));
    EXPECT_TRUE(log.contains("[tovra_lib::dictation_manager][INFO] [DictationManager] Native recording state synced "
                             "to Idle by frontend stop path"));
    EXPECT_EQ(active_id(), std::nullopt);
    // Sync clears only the manager's id and the App Nap hold. The recorder keeps its recording and
    // the runtime status stays at Recording, despite the wording of the log line.
    EXPECT_EQ(recorder_id(), id);
    EXPECT_EQ(app_nap().active_count(), 0);
    EXPECT_EQ(runtime_now().status, RuntimeStatus::Recording);
    EXPECT_EQ(*stop_native_dictation_for_app(app), std::nullopt);
    // The manager no longer knows this recording, so the cancel in TearDown would not end it; the
    // test has to cancel it at the recorder.
    ASSERT_TRUE(recorder::cancel_recording(*recorder_data));
}

TEST_F(BackgroundRecordingTest, WithoutAStateMachineAToggleStopDoesNotLeaveTheRuntimeTranscribing) {
    home.write_config(config());
    ASSERT_TRUE(toggle_native_dictation_for_app(app));
    EXPECT_TRUE(active_id());
    // The first toggle starts because nothing is active, the second stops. Unlike the direct stop,
    // which leaves Transcribing behind, this path goes on to Idle once the audio has been
    // announced.
    ASSERT_TRUE(toggle_native_dictation_for_app(app));
    EXPECT_EQ(active_id(), std::nullopt);
    EXPECT_EQ(payloads(host, kAudioReady).size(), 1u);
    EXPECT_EQ(runtime_now().status, RuntimeStatus::Idle);
}

TEST_F(BackgroundRecordingTest, APoisonedManagerLockFailsEveryOperation) {
    home.write_config(config());
    // A poisoned lock reports an error to each later caller until it is cleared. All five
    // operations need the active id, so all fail with the same text, and the start fails before it
    // opens the recorder.
    test::poison(manager->active_recording_id());
    const std::string failure = "Failed to lock dictation manager: " + kPoisoned;
    EXPECT_EQ(start_native_dictation_for_app(app).error(), failure);
    EXPECT_EQ(stop_native_dictation_for_app(app).error(), failure);
    EXPECT_EQ(cancel_native_dictation_for_app(app).error(), failure);
    EXPECT_EQ(toggle_native_dictation_for_app(app).error(), failure);
    EXPECT_EQ(sync_native_dictation_idle_for_app(app).error(), failure);
    EXPECT_EQ(recorder_id(), std::nullopt);
    // Cleared so that the cancel in TearDown can take the lock again.
    manager->active_recording_id().clear_poison();
}

// A recording that started but whose "Recording" status could not be set is
// not left running behind the error.
TEST_F(BackgroundRecordingTest, AStartWhoseStatusCannotBeSetCancelsItsRecording) {
    home.write_config(config());
    bool armed = true;
    clock.hook = [&] {
        // The status lock is poisoned from inside the start, when it reads the clock, so that the
        // steps before that reading still succeed. The exchange lets this happen only once,
        // however often the clock is read.
        if (std::exchange(armed, false)) test::poison(runtime_status->record_for_testing());
    };
    EXPECT_EQ(start_native_dictation_for_app(app).error(), "Failed to lock dictation runtime: " + kPoisoned);
    // The hook refers to the local variable armed, so it is removed before that goes out of scope.
    clock.hook = nullptr;
    runtime_status->record_for_testing().clear_poison();

    EXPECT_EQ(active_id(), std::nullopt);
    EXPECT_EQ(recorder_id(), std::nullopt);
    EXPECT_EQ(app_nap().active_count(), 0);
    // is_empty throws for a folder that does not exist, so this shows both that the recording got
    // as far as creating the folder and that no file was left in it.
    EXPECT_TRUE(fs::is_empty(home.data() / "recordings"));
    // Nothing blocks the next start.
    ASSERT_TRUE(start_native_dictation_for_app(app));
    EXPECT_TRUE(active_id());
}

// A stop that fails while the recorder still records keeps tracking the
// recording, so that a later stop ends it.
TEST_F(BackgroundRecordingTest, AFailedStopKeepsTheRecordingTracked) {
    home.write_config(config());
    ASSERT_TRUE(start_native_dictation_for_app(app));
    const auto id = active_id();
    // With the status lock poisoned the stop fails before it ends the recorder. The id, the
    // recording and the App Nap hold therefore all stay as they were, and the second stop can
    // still finish the same recording.
    test::poison(runtime_status->record_for_testing());
    EXPECT_EQ(stop_native_dictation_for_app(app).error(), "Failed to lock dictation runtime: " + kPoisoned);
    EXPECT_EQ(active_id(), id);
    EXPECT_EQ(recorder_id(), id);
    EXPECT_EQ(app_nap().active_count(), 1);

    runtime_status->record_for_testing().clear_poison();
    auto stopped = stop_native_dictation_for_app(app);
    ASSERT_TRUE(stopped && *stopped);
    EXPECT_EQ((*stopped)->recordingId, *id);
    EXPECT_EQ(app_nap().active_count(), 0);
}

// A recording whose file could not be written whole (a full disk) is neither
// announced nor left "Transcribing": the stop reports the error.
TEST_F(BackgroundRecordingTest, AStopThatCouldNotWriteTheFileReportsItAndEndsInError) {
    home.write_config(config());
    ASSERT_TRUE(start_native_dictation_for_app(app));
    speak();
    std::expected<std::optional<AudioReadyPayload>, std::string> stopped;
    {
        // 44 bytes of header and 250 samples of 4 bytes make 1044, while the whole file would need
        // 44 + 6400. The inner block lifts the limit before the next start writes its own file.
        fixtures::FileSizeLimit limit(1044);  // the header and 250 samples of the 1600
        stopped = stop_native_dictation_for_app(app);
    }
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "Failed to write WAV file: File too large (os error 27)");
    EXPECT_TRUE(payloads(host, kAudioReady).empty());
    // Here the recorder has already finished when the write fails, so the id is dropped, unlike in
    // the test above, where the recording still runs. The Error status does not block the start
    // that follows.
    EXPECT_EQ(runtime_now().status, RuntimeStatus::Error);
    EXPECT_EQ(active_id(), std::nullopt);
    EXPECT_EQ(recorder_id(), std::nullopt);
    EXPECT_EQ(app_nap().active_count(), 0);

    ASSERT_TRUE(start_native_dictation_for_app(app));
    EXPECT_TRUE(active_id());
}

}  // namespace
}  // namespace tovra::dictation
