// Through the real stack: a private PulseAudio server with a null sink,
// speech from espeak-ng played into it, recorded from its monitor by the
// PortAudio host (ALSA's pulse plug-in) into a WAV file by the recorder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <thread>

#include "fixtures/pulse_server.h"
#include "platform/linux/portaudio_host.h"
#include "recorder/commands.h"
#include "recorder_test_support.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (float sample : samples)
        sum += double(sample) * sample;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

// Speech made for the server, and its length.
struct Speech {
    fs::path file;
    double seconds = 0;
};

Speech make_speech(const fixtures::PulseServer& pulse) {
    Speech speech{pulse.folder() / "speech.wav"};
    auto spoken = pulse.speak("Testing the recorder. One, two, three, four, five.", speech.file);
    EXPECT_TRUE(spoken) << spoken.error();
    speech.seconds = test::wav_seconds(speech.file);
    EXPECT_GT(speech.seconds, 1.0);
    return speech;
}

// With a session initialised on a stream that already runs: records the
// speech played into the sink and checks the file.
void record_and_check(AppData& app, const fixtures::PulseServer& pulse, const fs::path& file) {
    const Speech speech = make_speech(pulse);
    ASSERT_TRUE(start_recording(app));
    auto played = pulse.play(speech.file);
    ASSERT_TRUE(played) << played.error();
    auto result = stop_recording(app);
    ASSERT_TRUE(result);

    EXPECT_EQ(result->file_path, file.string());
    EXPECT_EQ(result->sample_rate, 16000u);
    EXPECT_EQ(result->channels, 1u);

    auto wav = test::read_wav(file);
    EXPECT_EQ(wav.riff, "RIFF");
    EXPECT_EQ(wav.wave, "WAVE");
    EXPECT_EQ(wav.format, 3u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_EQ(wav.byte_rate, 64000u);
    EXPECT_EQ(wav.block_align, 4u);
    EXPECT_EQ(wav.bits, 32u);
    EXPECT_EQ(wav.data_size, wav.samples.size() * 4);
    EXPECT_EQ(wav.riff_size, wav.data_size + 36);
    EXPECT_EQ(wav.file_size, 44u + wav.data_size);

    // All of the speech, plus at most the pre-roll and the start-up delays;
    // a little of the tail may still be on its way when the stop comes.
    const double seconds = double(wav.samples.size()) / 16000.0;
    EXPECT_NEAR(result->duration_seconds, seconds, 1e-3);
    EXPECT_GE(seconds, speech.seconds - 0.25) << "speech lasts " << speech.seconds << " s";
    EXPECT_LE(seconds, speech.seconds + 2.0) << "speech lasts " << speech.seconds << " s";
    EXPECT_GT(rms(wav.samples), 0.01);
}

// Waits until the warm stream delivers audio (a fresh stream can take a
// second or more): a recording started and stopped at once then holds the
// pre-roll. The probe recordings are cancelled, so they leave no file.
void wait_until_capturing(AppData& app, const fs::path& folder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        ASSERT_TRUE(init_recording_session(app, "default", "probe", folder.string(), 16000));
        ASSERT_TRUE(start_recording(app));
        auto result = stop_recording(app);
        ASSERT_TRUE(cancel_recording(app));
        ASSERT_TRUE(result);
        if (result->duration_seconds > 0)
            return;
        std::this_thread::sleep_for(100ms);
    }
    FAIL() << "the warm stream never delivered audio";
}

// Once the warm stream captures: records the speech into "<id>.wav" in a
// new session.
void record_in_new_session(AppData& app, const fixtures::PulseServer& pulse, const fs::path& folder,
                           const std::string& id) {
    ASSERT_NO_FATAL_FAILURE(wait_until_capturing(app, folder));
    auto initialized = init_recording_session(app, "default", id, folder.string(), 16000);
    ASSERT_TRUE(initialized) << initialized.error();
    record_and_check(app, pulse, folder / (id + ".wav"));
}

// The real host, with a step run once just before the first stream starts.
class StepBeforeStart {
public:
    explicit StepBeforeStart(std::function<void()> step) : step_(std::move(step)) {}
    void run() {
        if (!done_.exchange(true))
            step_();
    }

private:
    std::function<void()> step_;
    std::atomic<bool> done_{false};
};

// What each stepped wrapper holds: the real object and the step.
template <class Real>
class Stepped {
public:
    Stepped(Real real, std::shared_ptr<StepBeforeStart> step) : real_(std::move(real)), step_(std::move(step)) {}
    Real real_;
    std::shared_ptr<StepBeforeStart> step_;
};

class SteppedStream final : public platform::InputStream, Stepped<std::unique_ptr<platform::InputStream>> {
public:
    using Stepped::Stepped;
    std::expected<void, std::string> play() override {
        step_->run();
        return real_->play();
    }
};

class SteppedDevice final : public platform::AudioDevice, Stepped<std::shared_ptr<platform::AudioDevice>> {
public:
    using Stepped::Stepped;
    std::expected<std::string, std::string> name() const override { return real_->name(); }
    bool supports_input() const override { return real_->supports_input(); }
    std::expected<std::vector<platform::SupportedInputConfig>, std::string> supported_input_configs() const override {
        return real_->supported_input_configs();
    }
    std::expected<std::unique_ptr<platform::InputStream>, std::string> build_input_stream(
        const platform::StreamConfig& config, platform::DataCallback on_data,
        platform::ErrorCallback on_error) override {
        auto stream = real_->build_input_stream(config, std::move(on_data), std::move(on_error));
        if (!stream)
            return std::unexpected(stream.error());
        return std::make_unique<SteppedStream>(std::move(*stream), step_);
    }
};

class SteppedHost final : public platform::AudioHost, Stepped<std::shared_ptr<platform::AudioHost>> {
public:
    using Stepped::Stepped;
    std::expected<std::vector<std::shared_ptr<platform::AudioDevice>>, std::string> devices() override {
        auto devices = real_->devices();
        if (devices)
            for (auto& device : *devices)
                device = std::make_shared<SteppedDevice>(device, step_);
        return devices;
    }
    std::shared_ptr<platform::AudioDevice> default_input_device() override {
        auto device = real_->default_input_device();
        return device ? std::make_shared<SteppedDevice>(device, step_) : nullptr;
    }
};

TEST(PulseCapture, RecordsSpeechPlayedIntoTheNullSink) {
    auto server = fixtures::PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    test::TempFolder out;
    AppData app(platform::portaudio_host());
    auto devices = enumerate_recording_devices(app);
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_THAT(*devices, ::testing::Contains("default"));

    // Warm first, as start-up does, so that the stream runs before the speech.
    audio_warm_up_task(app);
    ASSERT_NO_FATAL_FAILURE(record_in_new_session(app, **server, out.path(), "speech"));
}

// The audio server going away is the loss of the device: the next session
// on the same device builds a new stream instead of recording silence from
// the dead one.
TEST(PulseCapture, StreamThatLostItsServerIsRebuiltByTheNextSession) {
    test::LogCapture log;
    test::TempFolder out;
    AppData app(platform::portaudio_host());
    {
        auto first = fixtures::PulseServer::start();
        ASSERT_TRUE(first) << first.error();
        audio_warm_up_task(app);
        ASSERT_NO_FATAL_FAILURE(wait_until_capturing(app, out.path()));
    }
    const std::string lost =
        "[tovra_lib::recorder::recorder][ERROR] [Recorder] Audio stream error: The requested device is no longer "
        "available. For example, it has been unplugged.";
    for (int attempt = 0; attempt < 200 && !log.contains(lost); ++attempt)
        std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(log.contains(lost));

    auto second = fixtures::PulseServer::start();
    ASSERT_TRUE(second) << second.error();
    ASSERT_NO_FATAL_FAILURE(record_in_new_session(app, **second, out.path(), "again"));
}

// The audio server going away just as a fresh stream is being started
// (ended, or frozen and resumed only later): the session reports the
// failure, the recorder goes on answering, and the next session on a new
// server records.
TEST(PulseCapture, ServerLostAsTheStreamStartsFailsOnlyThatSession) {
    for (const bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen" : "terminated");
        test::TempFolder out;
        auto first = fixtures::PulseServer::start();
        ASSERT_TRUE(first) << first.error();
        auto& lost = **first;
        auto step = std::make_shared<StepBeforeStart>([&] { frozen ? lost.pause() : lost.terminate(); });
        AppData app(std::make_shared<SteppedHost>(platform::portaudio_host(), step));

        auto failed = init_recording_session(app, "default", "lost", out.path().string(), 16000);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("Failed to start warm stream: ")) << failed.error();
        EXPECT_FALSE(fs::exists(out.path() / "lost.wav"));

        // With the server still frozen or gone, the recorder answers.
        auto id = std::async(std::launch::async, [&] { return get_current_recording_id(app); });
        ASSERT_EQ(id.wait_for(1s), std::future_status::ready);
        auto answer = id.get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, std::nullopt);

        auto second = fixtures::PulseServer::start();
        ASSERT_TRUE(second) << second.error();
        ASSERT_NO_FATAL_FAILURE(record_in_new_session(app, **second, out.path(), "again"));
        // The frozen server is resumed (and ended) as it goes.
    }
}

// A stream that stops delivering without an error (here: the server stops
// answering) counts as lost after a few silent seconds; the next session
// replaces it without waiting on the stuck one.
TEST(PulseCapture, StalledStreamIsReplacedByTheNextSession) {
    test::LogCapture log;
    auto server = fixtures::PulseServer::start();
    ASSERT_TRUE(server) << server.error();
    auto& pulse = **server;
    test::TempFolder out;
    AppData app(platform::portaudio_host());
    audio_warm_up_task(app);
    ASSERT_NO_FATAL_FAILURE(wait_until_capturing(app, out.path()));

    pulse.pause();
    const std::string lost =
        "[tovra_lib::recorder::recorder][ERROR] [Recorder] Audio stream error: The requested device is no longer "
        "available. For example, it has been unplugged.";
    for (int attempt = 0; attempt < 300 && !log.contains(lost); ++attempt)
        std::this_thread::sleep_for(50ms);
    pulse.resume();
    ASSERT_TRUE(log.contains(lost));
    const auto lines = log.lines();
    EXPECT_TRUE(std::ranges::any_of(lines, [](const std::string& line) {
        return line.starts_with("[tovra_lib::platform::portaudio_host][ERROR] [PortAudio] Input stream delivered "
                                "nothing for ");
    }));

    ASSERT_NO_FATAL_FAILURE(record_in_new_session(app, pulse, out.path(), "resumed"));
}

}  // namespace
}  // namespace tovra::recorder
