// A model picked by hand in the real GTK file dialog, in a folder outside
// the application's own, still serves after restarts: the readiness check
// of the set-up screen reads it, home comes up on the next start, and a
// dictation with it is pasted.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/keys.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"
#include "fixtures/pulse_server.h"

namespace tovra::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string parakeet_model_path_key = "tovra.device.transcription.parakeet.modelPath";

class PickedModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the application starts: it records from the server that
        // PULSE_SERVER names.
        auto server = fixtures::PulseServer::start();
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
        speech = pulse->folder() / "speech.wav";
        auto spoken = pulse->speak("Hello world. This is a dictation test.", speech);
        ASSERT_TRUE(spoken) << spoken.error();
        desktop = std::make_unique<Desktop>();
        keys = std::make_unique<Keys>(desktop->display());
    }

    void TearDown() override {
        keys.reset();
        target.stop();
        driver.reset();
        desktop.reset();
        pulse.reset();
    }

    void launch() {
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        ASSERT_TRUE(eventually([&] { return driver->switch_to_label("main"); }, 60s)) << desktop->read_output("webdriver");
        ASSERT_TRUE(eventually([&] { return read("return document.readyState === 'complete' && !!window.__TOVRA_IPC__;") == true; },
                               60s));
    }

    json read(const std::string& script, json args = json::array()) { return driver->read(script, std::move(args)); }
    std::string path() { return read("return location.pathname;").get<std::string>(); }
    std::string log() const { return file_text(desktop->log_file()); }
    std::string stored(const std::string& key) {
        const json value = read("return localStorage.getItem(arguments[0]);", json::array({key}));
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    void wait_for_permissions() {
        ASSERT_TRUE(eventually([&] {
            return driver->text_of("[data-row=accessibility]").find("Ready") != std::string::npos &&
                   driver->text_of("[data-row=microphone]").find("Ready") != std::string::npos;
        })) << driver->text_of("main");
    }

    // Picks the folder in the GTK folder chooser titled `title` as a person
    // types it: to the home folder first (the chooser opens on the recent
    // files, where a typed folder is not taken), then its path in the
    // location bar. Keys that reach the dialog before it has settled are
    // lost, so the steps are taken again until it has closed.
    void pick_folder(const std::string& title, const fs::path& folder) {
        X11Windows x11(desktop->display());
        const auto shown = [&] {
            const auto window = x11.find(title);
            return window && x11.viewable(*window);
        };
        ASSERT_TRUE(eventually(shown)) << title;
        const bool picked = eventually([&] {
            if (!x11.focus_when_shown(title)) return !shown();
            keys->chord({"Alt_L", "Home"});
            keys->chord({"Control_L", "l"});
            keys->chord({"Control_L", "a"});
            keys->type(folder.string() + "/");
            keys->chord({"Return"});
            return eventually([&] { return !shown(); }, 3s);
        });
        ASSERT_TRUE(picked) << title;
    }

    // The page keeps each dictation status event.
    void listen_to_dictation() {
        ASSERT_EQ(driver->execute_async(R"(
            const done = arguments[arguments.length - 1];
            window.__heard = [];
            window.__TOVRA_IPC__.listen('tovra://dictation_state', (event) => window.__heard.push(event.payload.status))
                .then(() => done(true), (error) => done(String(error)));)"),
                  true);
    }
    long recordings_heard() {
        const json heard = read("return window.__heard;");
        return heard.is_array() ? std::ranges::count(heard, json("Recording")) : 0;
    }

    std::unique_ptr<fixtures::PulseServer> pulse;
    fs::path speech;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<Keys> keys;
    std::unique_ptr<WebDriver> driver;
    Process target;
};

TEST_F(PickedModelTest, AParakeetFolderPickedInTheDialogOutsideTheAppsFoldersServesAfterRestarts) {
    const fs::path model = desktop->root() / "my models" / "parakeet-hello";
    fs::create_directories(model.parent_path());
    fs::copy(TOVRA_PARAKEET_HELLO_MODEL, model, fs::copy_options::recursive);
    launch();

    // A first launch: the set-up screen; the model is chosen in the settings.
    ASSERT_TRUE(eventually([&] { return path() == "/setup"; }, 30s)) << path();
    ASSERT_TRUE(driver->go("/settings/transcription"));
    const std::string selector = "[data-model-selector='Parakeet Model']";
    ASSERT_TRUE(eventually([&] {
        return read(R"(
            const tab = [...document.querySelectorAll(arguments[0] + ' button')]
                .find((button) => button.textContent.trim() === 'Manual Selection');
            if (!tab) return false;
            tab.click();
            return true;)",
                    json::array({selector})) == true;
    }));
    ASSERT_TRUE(eventually([&] { return driver->activate(selector + " button[title='Browse for model directory']"); }));
    ASSERT_NO_FATAL_FAILURE(pick_folder("Select Parakeet Model Directory", model));
    ASSERT_TRUE(eventually([&] { return stored(parakeet_model_path_key) == json(model.string()).dump(); }))
        << stored(parakeet_model_path_key) << "\n" << driver->text_of("body");
    // The interface hands the choice to the native side; the pick is kept
    // natively, readable by this user alone.
    ASSERT_TRUE(eventually([&] {
        const json config = json::parse(file_text(desktop->data_dir() / "runtime-config.json"), nullptr, false);
        return config.is_object() && config["parakeetModelPath"] == model.string();
    }));
    const fs::path grants = desktop->root() / "config" / "com.tovra.app" / "user-grants.json";
    EXPECT_NE(file_text(grants).find(json(model.string()).dump()), std::string::npos) << file_text(grants);
    struct stat status {};
    EXPECT_EQ(::stat(grants.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Set-up was never finished: the next start asks for it, and its
    // readiness check reads the picked folder.
    ASSERT_TRUE(quit_application(driver, *desktop));
    launch();
    ASSERT_TRUE(eventually([&] { return path() == "/setup"; }, 30s)) << path();
    ASSERT_NO_FATAL_FAILURE(wait_for_permissions());
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('[data-finish]').disabled;") == false; }));
    ASSERT_TRUE(driver->activate("[data-finish]"));
    ASSERT_TRUE(eventually([&] { return path() == "/"; }, 30s)) << driver->text_of("[data-preflight]") << "\n" << log();

    // And the start after that goes home, where a dictation uses the model.
    ASSERT_TRUE(quit_application(driver, *desktop));
    launch();
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('#home h1') !== null;") == true; }, 30s))
        << driver->text_of("body");
    EXPECT_FALSE(eventually([&] { return path() != "/"; }, 5s));
    ASSERT_TRUE(eventually([&] { return log().contains("[FnKeyListener] Background global Fn key event tap initialized"); }))
        << log();
    ASSERT_NO_FATAL_FAILURE(listen_to_dictation());

    const fs::path pasted = desktop->root() / "pasted.txt";
    target = desktop->start({TOVRA_PASTE_TARGET_BINARY, pasted.string()}, "paste-target");
    X11Windows x11(desktop->display());
    ASSERT_TRUE(eventually([&] {
        const auto window = x11.find("Paste Target");
        return window && x11.has_focus(*window);
    })) << desktop->read_output("paste-target");
    keys->press("Control_R");
    ASSERT_TRUE(eventually([&] { return recordings_heard() > 0; })) << log();
    auto played = pulse->play(speech);
    ASSERT_TRUE(played) << played.error();
    keys->release("Control_R");
    EXPECT_TRUE(eventually([&] { return file_text(pasted) == "Hello, world."; }, 60s)) << file_text(pasted) << "\n" << log();
}

}  // namespace
}  // namespace tovra::e2e
