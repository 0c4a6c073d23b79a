// The first-launch set-up through the real application: the checklist reads
// the X server's trust check and the audio server's input device, a
// catalogue model comes from the stand-in hub or, without a network, a model
// is picked by hand through the file dialog, and the readiness check refuses
// model files that are not whole.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/keys.h"
#include "e2e/model_hub.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"
#include "fixtures/pulse_server.h"

namespace tovra::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint64_t tiny_en_size = 77704715;
const std::string whisper_model_path_key = "tovra.device.transcription.whispercpp.modelPath";
const std::string parakeet_model_path_key = "tovra.device.transcription.parakeet.modelPath";

class SetupTest : public ::testing::Test {
protected:
    // The hub, when a test has one, must be open before the desktop: the
    // desktop and the application live in its network namespace.
    void start() {
        // Before the application starts: it looks for input devices on the
        // server that PULSE_SERVER names.
        auto server = fixtures::PulseServer::start();
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
        desktop = std::make_unique<Desktop>();
    }

    void launch() {
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        ASSERT_TRUE(eventually([&] { return read("return document.readyState === 'complete' && !!window.__TOVRA_IPC__;") == true; },
                               60s))
            << desktop->read_output("webdriver");
    }

    void TearDown() override {
        driver.reset();
        desktop.reset();
        pulse.reset();
    }

    json read(const std::string& script, json args = json::array()) { return driver->read(script, std::move(args)); }

    std::string text_of(const std::string& selector) { return driver->text_of(selector); }

    void click(const std::string& selector) { ASSERT_TRUE(driver->activate(selector)) << selector; }

    void go(const std::string& path) { ASSERT_TRUE(driver->go(path)) << path; }

    std::string stored(const std::string& key) {
        const json value = read("return localStorage.getItem(arguments[0]);", json::array({key}));
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    // Both permission rows answered: Xvfb has XInput2 and XTest, and the
    // audio server has an input device.
    void wait_for_permissions() {
        ASSERT_TRUE(eventually([&] {
            return text_of("[data-row=accessibility]").find("Ready") != std::string::npos &&
                   text_of("[data-row=microphone]").find("Ready") != std::string::npos;
        })) << text_of("main");
    }

    void quit_application(const std::string& script = "", json args = json::array()) {
        ASSERT_TRUE(e2e::quit_application(driver, *desktop, script, std::move(args)));
    }

    // A model file of a given size without writing its bytes.
    static void put_file(const fs::path& path, std::uint64_t size) {
        fs::create_directories(path.parent_path());
        std::ofstream(path).close();
        fs::resize_file(path, size);
    }

    std::unique_ptr<fixtures::PulseServer> pulse;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<WebDriver> driver;
};

TEST_F(SetupTest, FirstLaunchDownloadsACatalogueModelAndStartsUsing) {
    const std::string tiny_en = catalogue_address({"whisper", "tiny.en"});
    auto hub = ModelHub::open({{tiny_en, tiny_en_size}});
    ASSERT_TRUE(hub) << hub.error();
    start();
    launch();

    // The start-up's onboarding check sends a first launch here; until it is
    // in the layout, the test goes there itself.
    if (read("return location.pathname;") != "/setup") go("/setup");
    ASSERT_TRUE(eventually([&] { return read("return document.title;") == "Set Up"; }));
    wait_for_permissions();
    EXPECT_NE(text_of("[data-row=model]").find("Required"), std::string::npos);
    EXPECT_EQ(read("return document.querySelector('[data-finish]').disabled;"), true);
    EXPECT_EQ(stored("tovra.setup.completedAt"), "");

    const std::string card = "[data-model='tiny.en']";
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector(arguments[0])?.dataset.state;",
                                             json::array({card})) == "not-downloaded"; }));
    click(card + " button");
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector(arguments[0])?.dataset.state;",
                                             json::array({card})) == "active"; },
                           120s))
        << text_of(card);
    const fs::path model = desktop->data_dir() / "models" / "whisper" / "ggml-tiny.en.bin";
    EXPECT_EQ(fs::file_size(model), tiny_en_size);
    EXPECT_EQ((*hub)->requests().size(), 1u);
    EXPECT_NE(text_of("[data-row=model]").find("English Fast (tiny.en)"), std::string::npos);
    // The runtime-configuration sync writes runtime-config.json from this
    // value; it is not on this branch yet, so the store is what is checked.
    EXPECT_EQ(stored(whisper_model_path_key), json(model.string()).dump());

    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('[data-finish]').disabled;") == false; }));
    click("[data-finish]");
    ASSERT_TRUE(eventually([&] { return read("return location.pathname;") == "/"; }, 30s))
        << text_of("[data-preflight]");
    const std::string completed = stored("tovra.setup.completedAt");
    EXPECT_EQ(completed.size(), std::string("2026-01-01T00:00:00.000Z").size()) << completed;
}

// Offline, the catalogue cannot help: the model already on disk is picked
// by hand with the models settings' own selector, through the real file
// dialog, which opens in the models folder (so its bare name is found
// there). Set-up then finishes, and home dictates with that model.
TEST_F(SetupTest, WithoutANetworkAModelPickedByHandFinishesSetUpAndDictates) {
    auto offline = leave_the_network();
    ASSERT_TRUE(offline) << offline.error();
    start();
    const fs::path picked = desktop->data_dir() / "models" / "parakeet" / "my-parakeet";
    fs::create_directories(picked.parent_path());
    fs::copy(TOVRA_PARAKEET_HELLO_MODEL, picked, fs::copy_options::recursive);
    const fs::path speech = pulse->folder() / "speech.wav";
    auto spoken = pulse->speak("Hello world.", speech);
    ASSERT_TRUE(spoken) << spoken.error();
    launch();
    if (read("return location.pathname;") != "/setup") go("/setup");
    wait_for_permissions();

    // A download finds no network.
    const std::string card = "[data-model='tiny.en']";
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector(arguments[0])?.dataset.state;",
                                             json::array({card})) == "not-downloaded"; }));
    click(card + " button");
    ASSERT_TRUE(eventually([&] { return text_of("body").contains("Failed to download model"); })) << text_of("body");
    EXPECT_NE(text_of("[data-row=model]").find("Required"), std::string::npos);

    const std::string selector = "[data-model-selector='Parakeet Model']";
    click(selector + " [role=tab]:nth-child(2)");
    click(selector + " button[aria-label='Browse for model directory']");
    ASSERT_TRUE(X11Windows(desktop->display()).focus_when_shown("Select Parakeet Model Directory"));
    Keys keys(desktop->display());
    keys.chord({"Control_L", "l"});
    keys.type("my-parakeet");
    keys.chord({"Return"});
    ASSERT_TRUE(eventually([&] { return stored(parakeet_model_path_key) == json(picked.string()).dump(); }))
        << stored(parakeet_model_path_key);
    ASSERT_TRUE(eventually([&] { return text_of("[data-row=model]").contains("Custom: my-parakeet"); }))
        << text_of("[data-row=model]");

    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('[data-finish]').disabled;") == false; }));
    click("[data-finish]");
    ASSERT_TRUE(eventually([&] { return read("return location.pathname;") == "/"; }, 30s))
        << text_of("[data-preflight]");

    // The runtime configuration names the picked model; then a dictation.
    ASSERT_TRUE(eventually([&] {
        const json config = json::parse(file_text(desktop->data_dir() / "runtime-config.json"), nullptr, false);
        return config.is_object() && config["transcriptionEngine"] == "parakeet" &&
               config["parakeetModelPath"] == picked.string();
    })) << file_text(desktop->data_dir() / "runtime-config.json");
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('#voice-button')?.dataset.state;") == "idle"; }));
    click("#voice-button");
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('#voice-button').dataset.state;") == "recording"; }));
    auto played = pulse->play(speech);
    ASSERT_TRUE(played) << played.error();
    click("#voice-button");
    click("#fold-captures");
    ASSERT_TRUE(eventually([&] { return text_of("#latest-capture .transcript") == "Hello, world."; }, 60s))
        << file_text(desktop->log_file());
}

// What "Start Using" leaves in local storage, written just before the exit.
TEST_F(SetupTest, ARestartKeepsTheFinishedSetUpAndGoesHome) {
    start();
    launch();
    const std::string completed = "2026-01-01T00:00:00.000Z";
    const std::string model = json(TOVRA_PARAKEET_HELLO_MODEL).dump();
    ASSERT_NO_FATAL_FAILURE(quit_application(
        "localStorage.setItem('tovra.setup.completedAt', arguments[0]);"
        "localStorage.setItem(arguments[1], arguments[2]);",
        json::array({completed, parakeet_model_path_key, model})));
    launch();
    EXPECT_EQ(stored("tovra.setup.completedAt"), completed);
    EXPECT_EQ(stored(parakeet_model_path_key), model);
    // Home, and it stays there: the start-up's check would have moved a
    // first launch to the set-up screen by now.
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('#home h1') !== null;") == true; }, 30s))
        << text_of("body");
    EXPECT_FALSE(eventually([&] { return read("return location.pathname;") != "/"; }, 5s));
}

TEST_F(SetupTest, RefusesAWhisperFileAt89PercentAndAParakeetFolderWithoutVocab) {
    start();
    // Whole when activated, cut short afterwards: the readiness check looks
    // at the disk again.
    const fs::path models = desktop->data_dir() / "models";
    const fs::path whisper = models / "whisper" / "ggml-tiny.en.bin";
    put_file(whisper, tiny_en_size);
    const fs::path parakeet = models / "parakeet" / "parakeet-tdt-0.6b-v3-int8";
    for (const auto& [name, size] : std::initializer_list<std::pair<const char*, std::uint64_t>>{
             {"config.json", 97},
             {"decoder_joint-model.int8.onnx", 18202004},
             {"encoder-model.int8.onnx", 652183999},
             {"nemo128.onnx", 139764},
             {"vocab.txt", 93939}})
        put_file(parakeet / name, size);
    launch();
    go("/setup");
    wait_for_permissions();

    const std::string tiny = "[data-model='tiny.en']";
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector(arguments[0])?.dataset.state;",
                                             json::array({tiny})) == "ready"; }));
    click(tiny + " button");
    ASSERT_TRUE(eventually([&] { return stored(whisper_model_path_key) == json(whisper.string()).dump(); }));
    fs::resize_file(whisper, tiny_en_size * 89 / 100);
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('[data-finish]').disabled;") == false; }));
    click("[data-finish]");
    ASSERT_TRUE(eventually([&] {
        return text_of("[data-preflight]") ==
               "The selected Whisper model file looks incomplete. Download or select a model before starting.";
    })) << text_of("[data-preflight]");
    EXPECT_EQ(read("return location.pathname;"), "/setup");

    const std::string card = "[data-model='parakeet-tdt-0.6b-v3-int8']";
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector(arguments[0])?.dataset.state;",
                                             json::array({card})) == "ready"; }));
    click(card + " button");
    ASSERT_TRUE(eventually([&] { return stored(parakeet_model_path_key) == json(parakeet.string()).dump(); }));
    fs::remove(parakeet / "vocab.txt");
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('[data-finish]').disabled;") == false; }));
    click("[data-finish]");
    ASSERT_TRUE(eventually([&] {
        return text_of("[data-preflight]") == "Missing model file: vocab.txt Download or select a model before starting.";
    })) << text_of("[data-preflight]");
    EXPECT_EQ(stored("tovra.setup.completedAt"), "");
}

}  // namespace
}  // namespace tovra::e2e
