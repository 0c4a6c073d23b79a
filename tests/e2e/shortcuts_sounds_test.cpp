// Global shortcuts and sounds through the real application on a set-up
// machine: keys pressed with XTest reach the grabs that the interface and
// the native side make from the device configuration, and a sound the
// settings page plays comes out of the private audio server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <format>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/keys.h"
#include "e2e/webdriver.h"
#include "fixtures/pulse_server.h"

namespace tovra::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

// Registered by the interface: the native side owns only the toggle and
// push-to-talk keys.
constexpr const char* start_accelerator = "Control+Shift+F10";
constexpr const char* stop_accelerator = "Control+Shift+F11";
// Registered natively from the runtime configuration.
constexpr const char* push_to_talk_accelerator = "Control+Shift+F7";

// The root mean square of a 16-bit PCM WAV file's samples, scaled to 0..1;
// negative when the file has no data chunk.
double wav_rms(const fs::path& path) {
    const std::string bytes = file_text(path);
    const auto data = bytes.find("data");
    if (data == std::string::npos || data + 8 > bytes.size()) return -1;
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t at = data + 8; at + 2 <= bytes.size(); at += 2, ++count) {
        const auto sample = static_cast<std::int16_t>(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
        sum += double(sample) * sample;
    }
    return count == 0 ? 0 : std::sqrt(sum / double(count)) / 32768.0;
}

class ShortcutsAndSoundsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the application starts: it records from and plays to the
        // server that PULSE_SERVER names when it starts.
        auto server = fixtures::PulseServer::start();
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
        speech = pulse->folder() / "speech.wav";
        auto spoken = pulse->speak("Hello world. This is a dictation test, one two three.", speech);
        ASSERT_TRUE(spoken) << spoken.error();

        desktop = std::make_unique<Desktop>();
        recordings = desktop->root() / "recordings";
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        json device_config = set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings);
        device_config["shortcuts.global.startManualRecording"] = start_accelerator;
        device_config["shortcuts.global.stopManualRecording"] = stop_accelerator;
        device_config["shortcuts.global.pushToTalk"] = push_to_talk_accelerator;
        ASSERT_TRUE(start_configured(*driver, device_config)) << desktop->read_output("webdriver");
        keys = std::make_unique<Keys>(desktop->display());
    }

    void TearDown() override {
        keys.reset();
        driver.reset();
        desktop.reset();
        pulse.reset();
    }

    json invoke_ok(const std::string& command, const json& args = json::object()) {
        const json answer = driver->invoke(command, args);
        EXPECT_EQ(answer["ok"], true) << command << ": " << answer;
        return answer["value"];
    }

    json recording_id() { return invoke_ok("get_current_recording_id"); }

    std::size_t notes() const {
        std::size_t count = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(recordings, ignored))
            count += entry.path().extension() == ".md" && file_text(entry.path()).contains("Hello, world.");
        return count;
    }

    std::string log() const { return file_text(desktop->log_file()); }

    void speak() {
        auto played = pulse->play(speech);
        ASSERT_TRUE(played) << played.error();
    }

    // The loudness (RMS, 0..1) of what the null sink played while `act` ran
    // and for some seconds after: long enough for the web view's first
    // sound, which sets up its media pipeline, to come out.
    double heard_while(const std::function<void()>& act) {
        const fs::path file = desktop->root() / std::format("monitor-{}.wav", ++monitor_recordings);
        Process monitor = desktop->start({"timeout", "-s", "INT", "8", "parec",
                                          std::string("--device=") + fixtures::PulseServer::monitor_name,
                                          "--format=s16le", "--rate=48000", "--channels=1", "--file-format=wav",
                                          file.string()},
                                         "parec");
        // Once the recorder is connected, or the start of the sound is lost.
        EXPECT_TRUE(eventually([&] { return fs::exists(file) && fs::file_size(file) > 44; }, 5s))
            << desktop->read_output("parec");
        act();
        EXPECT_TRUE(monitor.wait(15s).has_value());
        const double rms = wav_rms(file);
        EXPECT_GE(rms, 0.0) << desktop->read_output("parec");
        return rms;
    }

    std::unique_ptr<fixtures::PulseServer> pulse;
    fs::path speech;
    std::unique_ptr<Desktop> desktop;
    fs::path recordings;
    std::unique_ptr<WebDriver> driver;
    std::unique_ptr<Keys> keys;
    int monitor_recordings = 0;
};

TEST_F(ShortcutsAndSoundsTest, ShortcutsTheInterfaceRegisteredStartAndStopADictation) {
    // The interface's start-up grabbed its keys through the plug-in.
    for (const char* accelerator : {start_accelerator, stop_accelerator})
        ASSERT_TRUE(eventually([&] {
            return driver->invoke("plugin:global-shortcut|is_registered", {{"shortcut", accelerator}})["value"] == true;
        })) << accelerator << "\n" << log();
    EXPECT_TRUE(recording_id().is_null());

    keys->chord({"Control_L", "Shift_L", "F10"});
    ASSERT_TRUE(eventually([&] { return !recording_id().is_null(); })) << log();
    ASSERT_NO_FATAL_FAILURE(speak());
    keys->chord({"Control_L", "Shift_L", "F11"});
    ASSERT_TRUE(eventually([&] { return recording_id().is_null(); })) << log();
    EXPECT_TRUE(eventually([&] { return notes() == 1; }, 60s)) << log();
}

TEST_F(ShortcutsAndSoundsTest, PushToTalkRecordsWhileHeldAndStopsOnRelease) {
    ASSERT_TRUE(eventually([&] {
        const json config = json::parse(file_text(desktop->data_dir() / "runtime-config.json"), nullptr, false);
        return config.is_object() && config["shortcuts"]["pushToTalk"] == push_to_talk_accelerator;
    })) << log();
    // Held by the native side, or, when the interface registered it itself
    // while the native side did not yet own it, by the interface, whose
    // handler then serves it; a reload answers which.
    const json reloaded = invoke_ok("reload_native_global_shortcuts");
    const auto push_to_talk = [](const json& entry) { return entry["commandId"] == "pushToTalk"; };
    const bool native = std::ranges::any_of(reloaded["registered"], push_to_talk);
    const bool held_by_interface = std::ranges::any_of(reloaded["failed"], [&](const json& entry) {
        return push_to_talk(entry) && entry["reason"].get<std::string>().ends_with("is already registered");
    });
    ASSERT_TRUE(native || held_by_interface) << reloaded;

    for (const char* key : {"Control_L", "Shift_L", "F7"}) keys->press(key);
    ASSERT_TRUE(eventually([&] { return !recording_id().is_null(); })) << log();
    const json held = recording_id();
    // Held for seconds, long past the keyboard's auto-repeat delay: the
    // repeats neither stop the recording nor start another.
    ASSERT_NO_FATAL_FAILURE(speak());
    EXPECT_EQ(recording_id(), held);
    EXPECT_EQ(notes(), 0u);

    for (const char* key : {"F7", "Shift_L", "Control_L"}) keys->release(key);
    ASSERT_TRUE(eventually([&] { return recording_id().is_null(); })) << log();
    EXPECT_TRUE(eventually([&] { return notes() == 1; }, 60s)) << log();
    // Nothing more starts once the key is up.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(recording_id().is_null());
}

TEST_F(ShortcutsAndSoundsTest, ThePreviewOnTheSoundPageIsHeardOnTheAudioServer) {
    driver->execute("const a = document.createElement('a'); a.href = '/settings/sound'; document.body.append(a);"
                    "a.click(); a.remove();");
    ASSERT_TRUE(eventually([&] {
        try {
            return driver->execute("return !!document.querySelector('#preview-start');") == true;
        } catch (const std::exception&) {
            return false;
        }
    }));

    EXPECT_LT(heard_while([] {}), 0.0005) << "sound before the click";
    EXPECT_GT(heard_while([&] { ASSERT_TRUE(driver->click("#preview-start")); }), 0.0005) << log();
}

// A recording started by a global shortcut plays its start sound with no
// click in the page: the web view must not hold sounds back for a gesture.
TEST_F(ShortcutsAndSoundsTest, AShortcutStartIsHeardWithoutAClickInThePage) {
    ASSERT_TRUE(eventually([&] {
        return driver->invoke("plugin:global-shortcut|is_registered", {{"shortcut", start_accelerator}})["value"] ==
               true;
    })) << log();
    EXPECT_GT(heard_while([&] {
        keys->chord({"Control_L", "Shift_L", "F10"});
        EXPECT_TRUE(eventually([&] { return !recording_id().is_null(); })) << log();
    }),
              0.0005)
        << log();
    keys->chord({"Control_L", "Shift_L", "F11"});
    EXPECT_TRUE(eventually([&] { return recording_id().is_null(); })) << log();
}

}  // namespace
}  // namespace tovra::e2e
