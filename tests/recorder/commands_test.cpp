/*
 * Drives the recorder's command functions against a fake audio host and checks their answers,
 * their log lines and the WAV files they leave. A test opens a session, which warms a stream on
 * the fake microphone, pushes tagged blocks into that stream, and reads the result back from disk
 * or from the stop's answer. The session has to come first, because the stream fetched with
 * wait_for_stream is built by its warm-up. The fixture shares one AppData within a test; cases
 * that need a cold or silent host build their own.
 */
#include "recorder/commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "platform/fake/fake_audio_host.h"
#include "recorder_test_support.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;

using platform::FakeAudioHost;
using platform::SampleFormat;
using test::read_wav;

constexpr std::string_view kTarget = "[tovra_lib::recorder::commands]";

// A failed call marks the test as failed here and then reads as nullopt, so callers can compare
// the id directly. The error text is streamed only on failure, when the result does hold an error.
std::optional<std::string> current_id(AppData& app) {
    auto id = get_current_recording_id(app);
    EXPECT_TRUE(id) << id.error();
    return id.value_or(std::nullopt);
}

// Declaration order matters: mic_ is created from host_, and app_ comes last, so the recorder is
// destroyed before the temporary folder that holds its files.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { host_->set_default_input(mic_); }

    // The fixture names this folder but does not create it, so a test can tell whether a session
    // did.
    std::string out() const { return (folder_.path() / "out").string(); }
    fs::path wav(const std::string& id) const { return folder_.path() / "out" / (id + ".wav"); }

    std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
    std::shared_ptr<platform::FakeAudioDevice> mic_ =
        host_->add_device("Mic", {{1, 8000, 48000, SampleFormat::F32}});
    test::TempFolder folder_;
    AppData app_{host_};
};

// Walks one recording through the commands in order. The id is set only between start and stop,
// not already by the init.
TEST_F(CommandsTest, EachCommandLogsItsLineAndAnswers) {
    test::LogCapture log;
    ASSERT_TRUE(init_recording_session(app_, "default", "take", out(), 16000));
    EXPECT_EQ(current_id(app_), std::nullopt);
    ASSERT_TRUE(start_recording(app_));
    EXPECT_EQ(current_id(app_), "take");
    auto mic = mic_->wait_for_stream(1);
    ASSERT_NE(mic, nullptr);
    // 1600 samples at 16000 Hz in one channel give the 0.1 s expected below.
    ASSERT_TRUE(mic->deliver(std::span<const float>(test::tagged_block(0.5f, 1600))));
    auto stopped = stop_recording(app_);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->file_path, wav("take").string());
    EXPECT_FLOAT_EQ(stopped->duration_seconds, 0.1f);
    EXPECT_EQ(current_id(app_), std::nullopt);
    EXPECT_TRUE(close_recording_session(app_));
    EXPECT_TRUE(cancel_recording(app_));
    EXPECT_TRUE(fs::exists(wav("take")));  // closed before the cancel
    EXPECT_EQ(enumerate_recording_devices(app_), std::vector<std::string>{"Mic"});

    // Five lines for all the calls above: asking for the id and listing the devices log nothing
    // under this target.
    const std::string info = std::string(kTarget) + "[INFO] ";
    const std::vector<std::string> expected = {
        info + "Initializing recording session: device=default, id=take, folder=" + out() + ", sample_rate=Some(16000)",
        info + "Starting recording",
        info + "Stopping recording",
        info + "Closing recording session",
        info + "Cancelling recording",
    };
    std::vector<std::string> seen;
    // The warm-up and the worker log under other targets, so only lines of the commands themselves
    // are compared.
    for (const auto& line : log.lines())
        if (line.starts_with(kTarget))
            seen.push_back(line);
    EXPECT_EQ(seen, expected);
}

TEST_F(CommandsTest, PoisonedLockFailsEveryCommandBeforeItsBody) {
    {
        auto state = app_.recorder().lock();
        ASSERT_TRUE(state);
        try {
            // The guard moves into the try block so that it is released while the exception
            // unwinds, which poisons the lock. Left in the outer variable, it would be released
            // normally after the catch.
            auto held = std::move(*state);
            throw std::runtime_error("failure inside");
        } catch (const std::runtime_error&) {
        }
    }
    const std::string poisoned = "Failed to lock recorder: poisoned lock: another task failed inside";
    // Turning each answer into its error text lets commands with different result types share one
    // list. Reading error() this way requires that the command failed.
    const std::vector<std::function<std::string()>> commands = {
        [&] { return init_recording_session(app_, "default", "x", out(), std::nullopt).error(); },
        [&] { return start_recording(app_).error(); },
        [&] { return stop_recording(app_).error(); },
        [&] { return cancel_recording(app_).error(); },
        [&] { return close_recording_session(app_).error(); },
        [&] { return get_current_recording_id(app_).error(); },
        [&] { return enumerate_recording_devices(app_).error(); },
    };
    for (const auto& command : commands)
        EXPECT_EQ(command(), poisoned);
    // The init in the list was refused before it touched the device.
    EXPECT_EQ(mic_->build_attempts(), 0);

    test::LogCapture log;
    // This task returns nothing, so its failure shows only in the log, with a wording of its own.
    audio_warm_up_task(app_);
    EXPECT_TRUE(log.contains(
        "[tovra_lib][WARN] [Tovra] Initial audio warm_up skipped or failed: Failed to acquire recorder lock"));
}

TEST_F(CommandsTest, OutputFolderThatIsAFileIsRefusedBeforeTheRecorder) {
    std::ofstream(folder_.path() / "file") << "x";
    const std::string path = (folder_.path() / "file").string();
    auto refused = init_recording_session(app_, "default", "x", path, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Output path is not a directory: \"" + path + "\"");
    // No worker means that the path was checked before any warm-up, so a bad folder does not open
    // the microphone.
    EXPECT_FALSE((*app_.recorder().lock())->has_worker());
}

// An id with a path in it could place the file outside the folder. It is checked before the folder
// is created, so a refused call leaves nothing on disk.
TEST_F(CommandsTest, InvalidIdCreatesNoFolder) {
    auto refused = init_recording_session(app_, "default", "../x", out(), std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Recording id must be a plain file name: \"../x\"");
    EXPECT_FALSE(fs::exists(out()));
}

TEST_F(CommandsTest, MissingRateWarmsAt16000UnlessTheDeviceIsWarm) {
    ASSERT_TRUE(init_recording_session(app_, "default", "a", out(), std::nullopt));
    // Read while the session is still open: the header already carries the rate.
    EXPECT_EQ(read_wav(wav("a")).sample_rate, 16000u);

    // A second host starts cold, so 44100 is the rate its first session warms at; the device in
    // app_ is already warm at 16000.
    auto fresh = std::make_shared<FakeAudioHost>();
    fresh->set_default_input(fresh->add_device("Mic", {{1, 8000, 48000, SampleFormat::F32}}));
    AppData app(fresh);
    ASSERT_TRUE(init_recording_session(app, "default", "b", out(), 44100));
    // No rate is given and the device name is the same, so the warm stream and its 44100 Hz are
    // kept rather than the 16000 default.
    ASSERT_TRUE(init_recording_session(app, "default", "c", out(), std::nullopt));
    auto stopped = stop_recording(app);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->sample_rate, 44100u);
    EXPECT_EQ(read_wav(wav("c")).sample_rate, 44100u);
}

// Stopping with nothing open is a success, not an error; the missing path tells the caller that
// there is no file.
TEST_F(CommandsTest, StopWithoutSessionGivesAnEmptyResult) {
    auto stopped = stop_recording(app_);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->audio_data.empty());
    EXPECT_EQ(stopped->sample_rate, 0u);
    EXPECT_EQ(stopped->channels, 0u);
    EXPECT_EQ(stopped->duration_seconds, 0.0f);
    EXPECT_EQ(stopped->file_path, std::nullopt);
}

TEST_F(CommandsTest, CloseRecordingSessionFinalizesAndForgetsTheFile) {
    ASSERT_TRUE(init_recording_session(app_, "default", "closed", out(), 16000));
    ASSERT_TRUE(start_recording(app_));
    auto mic = mic_->wait_for_stream(1);
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(mic->deliver(std::span<const float>(test::tagged_block(1, 800))));
    ASSERT_TRUE(close_recording_session(app_));
    // The stream stays warm after the close and still accepts blocks, but this one must not reach
    // the closed file.
    ASSERT_TRUE(mic->deliver(std::span<const float>(test::tagged_block(2, 800))));

    EXPECT_EQ(current_id(app_), std::nullopt);
    auto stopped = stop_recording(app_);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->file_path, std::nullopt);
    // Exactly the first 800 samples: the block before the close was written in full and the one
    // after it was not.
    EXPECT_EQ(read_wav(wav("closed")).samples, test::tagged_block(1, 800));
}

// No note would ever be written for a recording cut off by the exit, so no
// screen would show its audio: it is dropped. A finished one stays whole.
TEST_F(CommandsTest, FinishAtExitDiscardsTheRecordingInProgressAndKeepsAFinishedOne) {
    ASSERT_TRUE(init_recording_session(app_, "default", "finished", out(), 16000));
    ASSERT_TRUE(start_recording(app_));
    auto mic = mic_->wait_for_stream(1);
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(mic->deliver(std::span<const float>(test::tagged_block(1, 800))));
    ASSERT_TRUE(stop_recording(app_));

    ASSERT_TRUE(init_recording_session(app_, "default", "running", out(), 16000));
    ASSERT_TRUE(start_recording(app_));
    // The second session uses the same device name, so it keeps the warm worker and the stream
    // fetched earlier still feeds it.
    ASSERT_TRUE(mic->deliver(std::span<const float>(test::tagged_block(2, 1600))));
    // The file has to exist now, or its absence after the exit would prove nothing.
    ASSERT_TRUE(fs::exists(wav("running")));
    test::LogCapture log;
    finish_at_exit(app_);

    EXPECT_FALSE(fs::exists(wav("running")));
    EXPECT_TRUE(log.contains("[tovra_lib::recorder::commands][INFO] [Recorder] Discarded the recording in progress at exit: running"))
        << ::testing::PrintToString(log.lines());
    EXPECT_EQ(read_wav(wav("finished")).samples, test::tagged_block(1, 800));
    // The capture has stopped too: nothing more is written anywhere.
    (void)mic->deliver(std::span<const float>(test::tagged_block(3, 800)));
    EXPECT_FALSE(fs::exists(wav("running")));
    EXPECT_EQ(current_id(app_), std::nullopt);
}

// A host without devices answers with an empty list, not an error.
TEST_F(CommandsTest, EnumerationWithoutInputDevicesIsEmpty) {
    AppData app(std::make_shared<FakeAudioHost>());
    EXPECT_EQ(enumerate_recording_devices(app), std::vector<std::string>{});
}

TEST_F(CommandsTest, WarmUpTaskWarmsTheDefaultDeviceOrLogsWhyNot) {
    test::LogCapture log;
    audio_warm_up_task(app_);
    // Asserted first because the next line dereferences the stream.
    ASSERT_NE(mic_->wait_for_stream(1), nullptr);
    EXPECT_EQ(mic_->wait_for_stream(1)->config().sample_rate, 16000u);
    EXPECT_EQ((*app_.recorder().lock())->device_name(), "default");

    AppData silent(std::make_shared<FakeAudioHost>());
    audio_warm_up_task(silent);
    EXPECT_TRUE(log.contains(
        "[tovra_lib][WARN] [Tovra] Initial audio warm_up skipped or failed: No default input device available"));
    // The log covers both warm-ups. A warning that does not mention the missing default device
    // would have come from the first one, which must succeed quietly.
    for (const auto& line : log.lines())
        EXPECT_FALSE(line.starts_with("[tovra_lib][WARN]") && line.find("No default") == std::string::npos) << line;
}

}  // namespace
}  // namespace tovra::recorder
