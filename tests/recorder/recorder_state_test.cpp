// Recording sessions end to end over the fake host: a real worker thread, a
// real writer thread and real files; the test drives the stream.

#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/file_size_limit.h"
#include "platform/fake/fake_audio_host.h"
#include "recorder/recorder_state.h"
#include "recorder_test_support.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using platform::FakeAudioDevice;
using platform::FakeAudioHost;
using platform::FakeStream;
using platform::SampleFormat;
using test::block_tags;
using test::read_wav;

// Drives RecorderState through opening a session, starting, delivering blocks and stopping, then
// judges the outcome from its return values, its getters and the WAV files left on disk. Samples
// enter through a fake stream that the test holds, wait in the pre-roll until a start, and end in
// the file of the attached session. Worker, writer, recording flag and last path have separate
// lifetimes, and most cases check which of them outlive a given call. A stream has to exist before
// blocks can be delivered, so init_session or warm_up comes before the wait for it.
constexpr std::size_t kBlock = 512;

// Members are built in declaration order and destroyed in reverse. The host comes first because
// the microphone and the state are made from it; the state comes last, so it is gone before the
// folder holding its files is removed.
class RecorderStateTest : public ::testing::Test {
protected:
    // The sessions ask for "default", so the host needs a default input before the first one
    // opens.
    void SetUp() override { host_->set_default_input(mic_); }

    // The count runs over all the streams this device has built, whichever RecorderState asked for
    // them. A test that forces a rebuild therefore waits for stream 2, not for stream 1 again.
    std::shared_ptr<FakeStream> stream(std::size_t count = 1) {
        auto built = mic_->wait_for_stream(count);
        EXPECT_NE(built, nullptr) << "stream " << count << " was never built";
        return built;
    }

    // Returns void because the ASSERT macros of gtest require it. A failed assertion leaves this
    // helper but not the calling test, which carries on to its own checks.
    static void deliver(FakeStream& stream, float tag, std::size_t n = kBlock) {
        ASSERT_TRUE(stream.deliver(std::span<const float>(test::tagged_block(tag, n))));
    }

    // The suffix is appended to the text instead of replacing an extension, so an id that contains
    // dots keeps all of them.
    fs::path wav(const std::string& id) const { return folder_.path() / (id + ".wav"); }

    std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
    // One channel, with a rate range that includes the 16000 Hz most tests request, so results are
    // expected at exactly that rate and in mono.
    std::shared_ptr<FakeAudioDevice> mic_ =
        host_->add_device("Built-in Microphone", {{1, 8000, 48000, SampleFormat::F32}});
    test::TempFolder folder_;
    RecorderState state_{host_};
};

TEST_F(RecorderStateTest, SessionWritesThePrerollThenTheLiveBlocks) {
    // Installed before the session opens, because the first expected line is logged by
    // init_session.
    test::LogCapture log;
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "take-1", 16000));
    // Mono at 16000 Hz leaves room for 4800 values in 300 ms. Nine blocks of 512 make 4608 and
    // fit; a tenth would make 5120. Of tags 1 to 12, the pre-roll thus holds 4 to 12.
    auto mic = stream();
    for (int tag = 1; tag <= 12; ++tag)
        deliver(*mic, float(tag));  // the pre-roll keeps the last nine
    // An open session is not yet a recording: the id is reported only between start and stop.
    EXPECT_EQ(state_.get_current_recording_id(), std::nullopt);

    ASSERT_TRUE(state_.start_recording());
    EXPECT_EQ(state_.get_current_recording_id(), "take-1");
    for (int tag = 13; tag <= 15; ++tag)
        deliver(*mic, float(tag));
    auto result = state_.stop_recording();

    ASSERT_TRUE(result);
    // The samples are in the file, so the result carries none in memory.
    EXPECT_TRUE(result->audio_data.empty());
    EXPECT_EQ(result->sample_rate, 16000u);
    EXPECT_EQ(result->channels, 1u);
    // Nine pre-roll blocks and three live ones make 6144 samples, or 0.384 seconds; the log line
    // checked below rounds this to 0.38.
    EXPECT_FLOAT_EQ(result->duration_seconds, 12 * 512 / 16000.0f);
    EXPECT_EQ(result->file_path, wav("take-1").string());
    EXPECT_EQ(state_.get_current_recording_id(), std::nullopt);
    // The path outlives the stop although the recording id does not; a later stop without a
    // session still reports it.
    EXPECT_EQ(state_.current_path(), wav("take-1"));

    auto file = read_wav(wav("take-1"));
    EXPECT_EQ(file.data_size, 12u * 512 * 4);
    EXPECT_EQ(block_tags(file.samples, kBlock), (std::vector<float>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));

    const std::string quoted = "Some(\"" + wav("take-1").string() + "\")";
    EXPECT_TRUE(log.contains("[tovra_lib::recorder::recorder][INFO] [Recorder] Session initialized: 16000 Hz, 1 "
                             "channels, file: " + quoted));
    EXPECT_TRUE(log.contains("[tovra_lib::recorder::recorder][INFO] [Recorder] Recording finalized: 0.38s, file: " +
                             quoted));
}

// The pre-roll counts sample values of all channels: 300 ms of a mono
// stream, 150 ms of a stereo one.
TEST_F(RecorderStateTest, PrerollBoundsMonoAndStereo) {
    // Here block counts values over all channels, so 960 stereo values are 480 frames. The seconds
    // field is the duration expected from the pre-roll alone.
    struct Case {
        std::uint16_t channels;
        std::uint32_t rate;
        std::size_t block;
        float seconds;
    };
    // The bound is 0.3 times the rate, in values. Mono at 16000 Hz gives 4800, which is ten blocks
    // of 480; stereo at 48000 Hz gives 14400, fifteen blocks of 960, but only 7200 frames and so
    // 0.15 seconds.
    for (const Case& c : {Case{1, 16000, 480, 0.3f}, Case{2, 48000, 960, 0.15f}}) {
        SCOPED_TRACE(c.channels);
        auto host = std::make_shared<FakeAudioHost>();
        // The same rate at both ends of the range pins the stream to the rate of the case.
        auto device = host->add_device("Mic", {{c.channels, c.rate, c.rate, SampleFormat::F32}});
        host->set_default_input(device);
        RecorderState state(host);
        ASSERT_TRUE(state.init_session("default", folder_.path(), "bounds", c.rate));
        auto mic = device->wait_for_stream(1);
        ASSERT_NE(mic, nullptr);
        // Forty blocks overfill the pre-roll in both cases, so the bound decides the length and
        // not the amount delivered.
        for (int tag = 0; tag < 40; ++tag)
            deliver(*mic, float(tag), c.block);
        // Nothing is delivered between start and stop, so the file holds the pre-roll and nothing
        // else.
        ASSERT_TRUE(state.start_recording());
        auto result = state.stop_recording();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->channels, c.channels);
        EXPECT_FLOAT_EQ(result->duration_seconds, c.seconds);
        EXPECT_EQ(read_wav(wav("bounds")).samples.size(), std::size_t(float(c.rate) * c.seconds * c.channels));
    }
}

TEST_F(RecorderStateTest, EveryBlockDeliveredBeforeTheStopIsInTheFile) {
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "tail", 16000));
    auto mic = stream();
    ASSERT_TRUE(state_.start_recording());
    // Many small blocks with the stop right behind them: it may return only once everything still
    // on its way to the file has been written. The total is 12800 samples, 0.8 seconds.
    for (int tag = 1; tag <= 200; ++tag)
        deliver(*mic, float(tag), 64);
    auto result = state_.stop_recording();
    ASSERT_TRUE(result);
    EXPECT_EQ(read_wav(wav("tail")).samples.size(), 200u * 64);
    EXPECT_FLOAT_EQ(result->duration_seconds, 200 * 64 / 16000.0f);
}

TEST_F(RecorderStateTest, StopWithoutSessionReportsTheStreamAndTheLastPath) {
    // With no worker and no earlier session, a stop still succeeds, with zeros and no path.
    auto cold = state_.stop_recording();
    ASSERT_TRUE(cold);
    EXPECT_EQ(cold->sample_rate, 0u);
    EXPECT_EQ(cold->channels, 0u);
    EXPECT_EQ(cold->duration_seconds, 0.0f);
    EXPECT_EQ(cold->file_path, std::nullopt);

    ASSERT_TRUE(state_.init_session("default", folder_.path(), "last", 16000));
    ASSERT_TRUE(state_.stop_recording());
    // The first stop closed the session but left the worker running. The second therefore takes
    // rate and channels from the live stream and the path from the last session, with a duration
    // of zero.
    auto again = state_.stop_recording();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->audio_data.empty());
    EXPECT_EQ(again->sample_rate, 16000u);
    EXPECT_EQ(again->channels, 1u);
    EXPECT_EQ(again->duration_seconds, 0.0f);
    EXPECT_EQ(again->file_path, wav("last").string());
}

// The refusal text speaks of a session, but what start_recording needs is a worker: after warm_up
// alone it succeeds.
TEST_F(RecorderStateTest, StartNeedsAWorkerButNoSession) {
    auto refused = state_.start_recording();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No recording session initialized");
    ASSERT_TRUE(state_.warm_up("default", std::nullopt));
    EXPECT_TRUE(state_.start_recording());
}

TEST_F(RecorderStateTest, CancelDeletesTheFileAndForgetsThePath) {
    ASSERT_TRUE(state_.cancel_recording());  // nothing to cancel

    ASSERT_TRUE(state_.init_session("default", folder_.path(), "oops", 16000));
    auto mic = stream();
    ASSERT_TRUE(state_.start_recording());
    deliver(*mic, 1);
    ASSERT_TRUE(state_.cancel_recording());
    EXPECT_FALSE(fs::exists(wav("oops")));
    EXPECT_EQ(state_.current_path(), std::nullopt);
    EXPECT_EQ(state_.get_current_recording_id(), std::nullopt);
    // Cancelling drops the session and its file, while the worker stays warm for the next one.
    EXPECT_TRUE(state_.has_worker());
}

// The recording flag belongs to the worker: a new session opened during a
// recording receives samples as soon as it is attached.
TEST_F(RecorderStateTest, NewSessionDuringARecordingFinalizesThePreviousFile) {
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "first", 16000));
    auto mic = stream();
    ASSERT_TRUE(state_.start_recording());
    deliver(*mic, 1);
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "second", 16000));
    // The first file can be read in full as soon as the second init_session returns, with no stop
    // in between.
    EXPECT_EQ(block_tags(read_wav(wav("first")).samples, kBlock), std::vector<float>{1});
    EXPECT_EQ(read_wav(wav("first")).data_size, kBlock * 4);

    // No second start_recording is made, and the same stream goes on delivering. Block 2 must land
    // in the new file alone.
    deliver(*mic, 2);
    EXPECT_EQ(state_.get_current_recording_id(), "second");
    ASSERT_TRUE(state_.stop_recording());
    EXPECT_EQ(block_tags(read_wav(wav("second")).samples, kBlock), std::vector<float>{2});
}

// Closing a session finalises its file; blocks captured afterwards reach
// neither that file nor the next session's.
TEST_F(RecorderStateTest, DetachedSessionReceivesNothingMore) {
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "closed", 16000));
    auto mic = stream();
    ASSERT_TRUE(state_.start_recording());
    deliver(*mic, 1);
    state_.detach_writer();
    state_.clear_current_path();
    // The recording was never stopped, only its writer detached. If this block were kept for the
    // next session's pre-roll, the second file would show tags 2 and 3 instead of 3 alone.
    deliver(*mic, 2);
    EXPECT_EQ(state_.get_current_recording_id(), std::nullopt);

    ASSERT_TRUE(state_.init_session("default", folder_.path(), "next", 16000));
    ASSERT_TRUE(state_.start_recording());
    deliver(*mic, 3);
    ASSERT_TRUE(state_.stop_recording());
    EXPECT_EQ(block_tags(read_wav(wav("closed")).samples, kBlock), std::vector<float>{1});
    EXPECT_EQ(block_tags(read_wav(wav("next")).samples, kBlock), std::vector<float>{3});
}

TEST_F(RecorderStateTest, OutputFolderIsCreatedWithItsParents) {
    const fs::path nested = folder_.path() / "a" / "b";
    ASSERT_TRUE(state_.init_session("default", nested, "deep", 16000));
    // The file exists as soon as the session opens, before any sample arrives.
    EXPECT_TRUE(fs::exists(nested / "deep.wav"));

    // A regular file stands where the folder should be, so creating the directory fails.
    std::ofstream(folder_.path() / "plain-file") << "x";
    auto refused = state_.init_session("default", folder_.path() / "plain-file", "x", 16000);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed to create output directory: ")) << refused.error();
    // The session before was not touched by the refusal.
    EXPECT_EQ(state_.current_path(), nested / "deep.wav");
}

TEST_F(RecorderStateTest, FileThatCannotBeCreatedKeepsTheWorkerWarm) {
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "before", 16000));
    // A directory under the file's own name makes the open fail, while the output folder itself is
    // fine.
    fs::create_directory(wav("taken"));
    auto refused = state_.init_session("default", folder_.path(), "taken", 16000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to create WAV file: Is a directory (os error 21)");
    EXPECT_TRUE(state_.has_worker());
    // Unlike a refused folder, this failure comes after the previous session was closed: its
    // writer is gone, yet the last path still names its file.
    EXPECT_FALSE(state_.has_writer());
    EXPECT_EQ(state_.current_path(), wav("before"));
    EXPECT_TRUE(fs::is_directory(wav("taken")));
}

// Ids come from the user interface and name the file inside the folder.
TEST_F(RecorderStateTest, RecordingIdMustBeAPlainFileName) {
    // The explicit length of 8 keeps the zero byte inside the string; without it the id would end
    // at "nul" and be a valid name.
    for (const std::string& id : {std::string(""), std::string("."), std::string(".."), std::string("../escape"),
                                 std::string("a/b"), std::string("/tmp/abs"), std::string("nul\0byte", 8)}) {
        SCOPED_TRACE(id);
        auto refused = state_.init_session("default", folder_.path() / "out", id, 16000);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("Recording id must be a plain file name: \"")) << refused.error();
    }
    // The id is checked before anything else takes effect: no folder is created and no worker
    // started. The file "escape.wav" is where "../escape" would have landed from "out".
    EXPECT_FALSE(fs::exists(folder_.path() / "out"));
    EXPECT_FALSE(fs::exists(folder_.path() / "escape.wav"));
    EXPECT_FALSE(state_.has_worker());
    // Two dots inside a longer name are harmless, as are spaces and brackets; only a name that is
    // nothing but dots, or has a separator or zero byte, is among the refused ones above.
    EXPECT_TRUE(state_.init_session("default", folder_.path(), "v1..2 (final)", 16000));
    EXPECT_TRUE(fs::exists(wav("v1..2 (final)")));
}

// A worker whose stream failed to build or start is cold: the session that
// met it fails without leaving a file, and the next one builds a new stream.
TEST_F(RecorderStateTest, FailedStreamIsRebuiltByTheNextSession) {
    for (bool build_fails : {true, false}) {
        SCOPED_TRACE(build_fails ? "build" : "play");
        auto host = std::make_shared<FakeAudioHost>();
        auto device = host->add_device("Mic", {{1, 16000, 16000, SampleFormat::F32}});
        host->set_default_input(device);
        RecorderState state(host);
        (build_fails ? device->set_build_error("device busy") : device->set_play_error("device busy"));

        auto failed = state.init_session("default", folder_.path(), "lost", 16000);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), build_fails ? "Failed to build warm stream: Failed to build input stream: device busy"
                                              : "Failed to start warm stream: device busy");
        EXPECT_FALSE(state.has_worker());
        EXPECT_FALSE(fs::exists(wav("lost")));
        EXPECT_EQ(state.current_path(), std::nullopt);

        // Both errors are cleared, whichever was set, so the second attempt meets a working
        // device.
        device->set_build_error(std::nullopt);
        device->set_play_error(std::nullopt);
        ASSERT_TRUE(state.init_session("default", folder_.path(), "found", 16000));
        EXPECT_EQ(device->build_attempts(), 2);
        // A failed build leaves no stream to count, so the retry yields stream 1. A failed start
        // has already built one, so the retry yields stream 2. Both cases take two build attempts.
        auto mic = device->wait_for_stream(build_fails ? 1 : 2);
        ASSERT_NE(mic, nullptr);
        ASSERT_TRUE(state.start_recording());
        deliver(*mic, 7);
        ASSERT_TRUE(state.stop_recording());
        EXPECT_EQ(block_tags(read_wav(wav("found")).samples, kBlock), std::vector<float>{7});
    }
}

TEST_F(RecorderStateTest, LostDeviceIsRebuiltByTheNextSession) {
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "before", 16000));
    auto first = stream(1);
    ASSERT_TRUE(state_.start_recording());
    deliver(*first, 1);
    first->lose_device();
    // Losing the device does not fail the stop: what arrived before the loss is finalized as a
    // normal recording.
    auto stopped = state_.stop_recording();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(block_tags(read_wav(wav("before")).samples, kBlock), std::vector<float>{1});

    ASSERT_TRUE(state_.init_session("default", folder_.path(), "after", 16000));
    auto second = stream(2);
    // The dead stream must be released by the time the new session is open, not merely replaced.
    EXPECT_TRUE(first->released());
    ASSERT_TRUE(state_.start_recording());
    deliver(*second, 2);
    ASSERT_TRUE(state_.stop_recording());
    EXPECT_EQ(block_tags(read_wav(wav("after")).samples, kBlock), std::vector<float>{2});
}

// An audio system that never starts the stream costs the caller the start
// limit, not the recorder: the state stays cold, the recorder answers, and
// the worker left behind ends on its own once the system answers.
TEST_F(RecorderStateTest, StreamThatNeverStartsIsAbandonedAtTheLimit) {
    // A separate state with short limits on the same host, so the fixture's helpers still see its
    // streams. The 200 ms start limit is the 0.2 seconds in the error text.
    RecorderState state(host_, {.start = 200ms, .stop = 200ms});
    mic_->hold_play(true);
    auto failed = state.init_session("default", folder_.path(), "stuck", 16000);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "The audio stream did not start within 0.2 seconds");
    EXPECT_FALSE(state.has_worker());
    EXPECT_EQ(state.get_current_recording_id(), std::nullopt);
    EXPECT_FALSE(fs::exists(wav("stuck")));

    // Once the hold is lifted, the abandoned worker gets past its start, finds itself unwanted and
    // releases stream 1. The next session must use a stream of its own, hence stream 2.
    mic_->hold_play(false);
    auto abandoned = stream(1);
    ASSERT_NE(abandoned, nullptr);
    EXPECT_TRUE(abandoned->wait_released(10s));
    ASSERT_TRUE(state.init_session("default", folder_.path(), "next", 16000));
    auto mic = stream(2);
    ASSERT_TRUE(state.start_recording());
    deliver(*mic, 5);
    ASSERT_TRUE(state.stop_recording());
    EXPECT_EQ(block_tags(read_wav(wav("next")).samples, kBlock), std::vector<float>{5});
}

// A worker whose stream cannot be released in time is left to end on its
// own; the state is cold at once.
TEST_F(RecorderStateTest, WorkerThatDoesNotStopIsAbandonedAtTheLimit) {
    // The start limit is generous, so that the short stop limit is the one put to the test.
    RecorderState state(host_, {.start = 10s, .stop = 200ms});
    ASSERT_TRUE(state.warm_up("default", 16000));
    auto first = stream(1);
    mic_->hold_release(true);
    state.shutdown_worker();
    EXPECT_FALSE(state.has_worker());
    EXPECT_EQ(state.sample_rate(), 0u);
    // The shutdown has returned while the stream is still held, which shows that it gave up
    // waiting and did not block on the release.
    EXPECT_FALSE(first->released());
    mic_->hold_release(false);
    EXPECT_TRUE(first->wait_released(10s));
}

// A full disk: the stop reports the first write error instead of passing a
// truncated file off as the recording; the next session is whole again.
TEST_F(RecorderStateTest, WriteErrorIsReportedByTheStop) {
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "full", 16000));
    auto mic = stream();
    ASSERT_TRUE(state_.start_recording());
    {
        // The limit is 44 header bytes plus 3 * 2048, or 6188 bytes, while eight blocks need 16384
        // for samples alone. The stop stays inside this scope, so writes still pending meet the
        // limit too; the next session runs outside it.
        fixtures::FileSizeLimit limit(44 + 3 * kBlock * 4);  // room for three blocks
        for (int tag = 1; tag <= 8; ++tag)
            deliver(*mic, float(tag));
        auto stopped = state_.stop_recording();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), "Failed to write WAV file: File too large (os error 27)");
    }
    // After the failed stop the path still names the incomplete file, but the writer is gone. The
    // worker and its stream survive, so the next session can deliver through the same mic.
    EXPECT_EQ(state_.current_path(), wav("full"));
    EXPECT_FALSE(state_.has_writer());

    ASSERT_TRUE(state_.init_session("default", folder_.path(), "roomy", 16000));
    ASSERT_TRUE(state_.start_recording());
    deliver(*mic, 9);
    ASSERT_TRUE(state_.stop_recording());
    EXPECT_EQ(block_tags(read_wav(wav("roomy")).samples, kBlock), std::vector<float>{9});
}

TEST_F(RecorderStateTest, ShutdownAndDestructionReleaseTheStream) {
    ASSERT_TRUE(state_.init_session("default", folder_.path(), "end", 16000));
    auto mic = stream();
    state_.shutdown_worker();
    EXPECT_TRUE(mic->released());
    EXPECT_FALSE(state_.has_worker());
    EXPECT_EQ(state_.device_name(), std::nullopt);
    // Shutting down forgets the path as well, unlike a stop, which keeps it.
    EXPECT_EQ(state_.current_path(), std::nullopt);
    EXPECT_EQ(state_.sample_rate(), 0u);
    EXPECT_EQ(state_.channels(), 0u);
    // The open session was finalized on the way down: a complete header with zero bytes of data,
    // since nothing was recorded.
    EXPECT_EQ(read_wav(wav("end")).data_size, 0u);

    {
        RecorderState other(host_);
        ASSERT_TRUE(other.warm_up("default", 16000));
        ASSERT_NE(stream(2), nullptr);
    }
    // The destructor has to wait for its worker: the stream is checked right after the scope ends,
    // with no grace period.
    EXPECT_TRUE(stream(2)->released());
}

}  // namespace
}  // namespace tovra::recorder
