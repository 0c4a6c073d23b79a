// Global shortcuts and sounds through the real application on a set-up
// machine: keys pressed with XTest reach the grabs that the interface and
// the native side make from the device configuration, and a sound the
// settings page plays comes out of the private audio server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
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

std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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

    std::unique_ptr<fixtures::PulseServer> pulse;
    fs::path speech;
    std::unique_ptr<Desktop> desktop;
    fs::path recordings;
    std::unique_ptr<WebDriver> driver;
    std::unique_ptr<Keys> keys;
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
    // Reloading the same file again answers once the native side holds it.
    const json reloaded = invoke_ok("reload_native_global_shortcuts");
    ASSERT_TRUE(std::ranges::contains(reloaded["registered"],
                                      json{{"commandId", "pushToTalk"}, {"accelerator", push_to_talk_accelerator}}))
        << reloaded;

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

}  // namespace
}  // namespace tovra::e2e
