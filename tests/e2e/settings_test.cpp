// The settings screens of the real application, taken as a person takes
// them: controls clicked through the driver, keys typed with XTest, and what
// the screens change looked at where the rest of the system reads it (the
// runtime configuration file, the autostart entry, the clipboard, the
// diagnostics log, the overlay window, the next start).

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/keys.h"
#include "e2e/selections.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"
#include "fixtures/pulse_server.h"

namespace tovra::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gives each test its own desktop but leaves the application unstarted, so that a test can first
// add audio or alter the configuration. The helpers that read or click go through `driver`, which
// is null until launch(). An ASSERT inside a helper returns from that helper alone: the test
// itself goes on unless the call is wrapped in ASSERT_NO_FATAL_FAILURE.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<Desktop>();
        recordings = desktop->root() / "recordings";
    }

    void TearDown() override {
        // The driver goes first because it was built on the desktop; the audio server goes last.
        // Resetting a null pointer does nothing, so tests without audio, or whose launch failed,
        // pass through here too.
        driver.reset();
        desktop.reset();
        pulse.reset();
    }

    // Audio for a dictation; before the application starts, which records
    // from the server PULSE_SERVER names when it starts.
    void with_audio() {
        auto server = fixtures::PulseServer::start();
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
    }

    // A set-up machine's main page at home, its configuration on disk.
    void launch(json device_config = nullptr) {
        // Null stands for the usual set-up. A test that needs other values builds this same
        // configuration itself, changes its keys and passes it in.
        if (device_config.is_null()) device_config = set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings);
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        ASSERT_TRUE(start_configured(*driver, device_config)) << desktop->read_output("webdriver");
        // The interface writes this file some time after the start. Waiting for the test's own
        // folder to appear in it keeps a test from comparing against a configuration that is not
        // there yet.
        ASSERT_TRUE(eventually([&] { return config()["recordingOutputFolder"] == recordings.string(); })) << config();
    }

    // The script finds the values of `args` as arguments[0], arguments[1] and so on, so selectors
    // and texts need no quoting inside the JavaScript.
    json read(const std::string& script, json args = json::array()) { return driver->read(script, std::move(args)); }
    std::string text_of(const std::string& selector) { return driver->text_of(selector); }
    void go(const std::string& path) { ASSERT_TRUE(driver->go(path)) << path << " " << read("return location.pathname;"); }

    // Clicked as a person would, once it is there and can be clicked.
    void click(const std::string& selector) {
        ASSERT_TRUE(eventually([&] { return driver->click(selector); })) << selector;
    }

    // A choice from one of the pages' selects: the trigger, then the option.
    void choose(const std::string& trigger, const std::string& value) {
        click(trigger);
        click("[role=option][data-value='" + value + "']");
        // The list must be gone before the caller goes on, or the next choice could find an option
        // of this one.
        ASSERT_TRUE(eventually([&] { return read("return document.querySelector('[role=option]') === null;") == true; }));
    }

    // The button with exactly this text, clicked as a person would.
    void click_button(const std::string& text) {
        // CSS cannot select by text, so the script marks the button with an attribute that click()
        // can name. The search runs once, without polling: the caller waits until the button is
        // there and enabled, for instance by waiting for its dialog.
        ASSERT_EQ(read(R"(
            const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]);
            if (!b || b.disabled) return false;
            b.setAttribute('data-e2e-target', '');
            return true;)",
                       json::array({text})),
                  true)
            << text;
        click("[data-e2e-target]");
        // Without this, a later call could click the button marked here. The `?.` covers a button
        // that vanished with its dialog. This line runs even if the click failed, since the
        // assertion in click() leaves only click().
        read("document.querySelector('[data-e2e-target]')?.removeAttribute('data-e2e-target'); return true;");
    }

    // A switch missing from the page also reads as off. Wait for switch_ready() or for a known
    // state before relying on a false answer.
    bool switch_on(const std::string& selector) {
        return read("return document.querySelector(arguments[0])?.getAttribute('aria-checked');",
                    json::array({selector})) == "true";
    }
    bool switch_ready(const std::string& selector) {
        return read("const e = document.querySelector(arguments[0]); return !!e && !e.disabled;", json::array({selector})) ==
               true;
    }

    // The runtime configuration as the native side reads it; empty until
    // the interface has written it.
    json config() {
        // The last argument stops parse from throwing: text that is not whole JSON gives a
        // discarded value, which becomes {} here, so a poll simply reads again. In
        // `config()["autoPasteEnabled"] == false` a missing key is null, which does not equal
        // false, so it is not mistaken for a setting turned off.
        json read = json::parse(file_text(desktop->data_dir() / "runtime-config.json"), nullptr, false);
        return read.is_object() ? read : json::object();
    }

    std::string stored(const std::string& key) {
        const json value = read("return localStorage.getItem(arguments[0]);", json::array({key}));
        return value.is_string() ? value.get<std::string>() : std::string("<none>");
    }

    // Searches the whole body, dialogs and notices included. Waiting for a text to go away works
    // only with one that appears nowhere else on the page.
    bool page_shows(const std::string& text) { return text_of("body").find(text) != std::string::npos; }

    // On the shortcut screen, whose toggle shortcut is Control+Shift+F9: a
    // new one recorded from these keys, pressed together.
    void record_toggle_shortcut(const std::vector<const char*>& chord) {
        go("/settings/shortcuts/global");
        ASSERT_TRUE(eventually([&] { return page_shows("Ctrl + Shift + F9"); })) << text_of("main");
        // The keys go where the keyboard focus is: the main window.
        X11Windows x11(desktop->display());
        const auto main = x11.find("Tovra");
        ASSERT_TRUE(main);
        x11.focus(*main);
        // Asking for the focus is not yet having it, and keys sent too early would reach another
        // window.
        ASSERT_TRUE(eventually([&] { return x11.has_focus(*main); }));

        click_button("Set shortcut");
        // The keys count as a new shortcut only while the recorder is listening, which its label
        // shows. This returns once they are sent; the caller waits for the outcome.
        ASSERT_TRUE(eventually([&] {
            return read("return !!document.querySelector('[aria-label=\"Recording keyboard shortcut\"]');") == true;
        }));
        Keys(desktop->display()).chord(chord);
    }

    std::string log() const { return file_text(desktop->log_file()); }

    // Members are destroyed in the reverse of this order, which matches TearDown: driver, desktop,
    // audio server.
    std::unique_ptr<fixtures::PulseServer> pulse;
    std::unique_ptr<Desktop> desktop;
    fs::path recordings;
    std::unique_ptr<WebDriver> driver;
};

TEST_F(SettingsTest, SwitchingTheEngineTurnsTheLanguageChoiceOffForParakeetAndWritesTheConfiguration) {
    launch();
    go("/settings/transcription");
    const std::string language = "#dictation-language";
    // Returns JSON and not a bool because the select may be absent: the answer is then null, equal
    // to neither true nor false, and the polls below keep waiting.
    const auto language_disabled = [&] {
        return read("return document.querySelector(arguments[0])?.disabled;", json::array({language}));
    };

    // The default engine is Parakeet, which detects the language itself.
    ASSERT_TRUE(eventually([&] { return language_disabled() == true; })) << text_of("main");
    EXPECT_TRUE(page_shows("Parakeet is optimized for English transcription.")) << text_of("main");
    // Checked once, without polling: the wait above has already shown that the page is drawn.
    EXPECT_EQ(read("return document.querySelector('#translation-mode');"), nullptr);
    EXPECT_EQ(config()["transcriptionEngine"], "parakeet");

    struct Step {
        const char* engine;
        bool language_choice;
    };
    // The page starts on Parakeet, so the first step is a real change and the second goes back,
    // which covers both directions.
    for (const Step step : {Step{"whispercpp", true}, Step{"parakeet", false}}) {
        SCOPED_TRACE(step.engine);
        choose("#selected-transcription-service", step.engine);
        // For whispercpp this waits for `disabled` to be false, for parakeet for true. The checks
        // that follow rely on the page having caught up here.
        ASSERT_TRUE(eventually([&] { return language_disabled() == !step.language_choice; })) << text_of("main");
        EXPECT_EQ(read("return !!document.querySelector('#translation-mode');"), step.language_choice);
        EXPECT_EQ(page_shows(step.language_choice ? "Whisper Model" : "Parakeet Model"), true);
        EXPECT_TRUE(eventually([&] { return config()["transcriptionEngine"] == step.engine; })) << config();
    }
}

TEST_F(SettingsTest, ResetRestoresEveryDefaultOnlyAfterItIsConfirmed) {
    launch();
    go("/settings");
    const std::string paste = "#paste-at-cursor";
    ASSERT_TRUE(eventually([&] { return switch_on(paste); }));
    click(paste);
    // Changes one setting from its default, so the reset has something to restore, and waits until
    // the change is in the file, so that its write cannot land after the reset.
    ASSERT_TRUE(eventually([&] { return config()["autoPasteEnabled"] == false; })) << config();
    const std::string folder_key = "tovra.device.recording.native.outputFolder";
    ASSERT_EQ(stored(folder_key), json(recordings.string()).dump());

    // Cancelled: nothing changes.
    click("#reset-settings");
    ASSERT_TRUE(eventually([&] { return page_shows("Reset All Settings"); }));
    EXPECT_TRUE(page_shows("This will reset all settings to their default values. This action cannot be undone."));
    click_button("Cancel");
    ASSERT_TRUE(eventually([&] { return !page_shows("Reset All Settings"); }));
    // That nothing happens cannot be polled for. The pause gives an unwanted reset time to show
    // before the values are compared.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(switch_on(paste));
    EXPECT_EQ(config()["autoPasteEnabled"], false);
    EXPECT_EQ(stored(folder_key), json(recordings.string()).dump());

    // Confirmed: the settings and the device configuration go back.
    click("#reset-settings");
    ASSERT_TRUE(eventually([&] { return page_shows("Reset All Settings"); }));
    click_button("Reset Settings");
    EXPECT_TRUE(eventually([&] { return page_shows("All settings have been reset to defaults."); })) << text_of("body");
    EXPECT_TRUE(eventually([&] { return switch_on(paste); }));
    EXPECT_NE(stored(folder_key), json(recordings.string()).dump());
    ASSERT_TRUE(eventually([&] {
        const json now = config();
        return now["autoPasteEnabled"] == true && now["recordingOutputFolder"].is_null() &&
               now["parakeetModelPath"].is_null();
    })) << config();
}

TEST_F(SettingsTest, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    launch();
    go("/settings");
    const fs::path entry = desktop->root() / "config" / "autostart" / "com.tovra.app.desktop";
    const std::string launch_at_login = "#launch-at-login";
    // Waits for the switch itself first, since switch_on() would also be false while it is
    // missing.
    ASSERT_TRUE(eventually([&] { return switch_ready(launch_at_login); }));
    EXPECT_FALSE(switch_on(launch_at_login));
    EXPECT_FALSE(fs::exists(entry));

    click(launch_at_login);
    ASSERT_TRUE(eventually([&] { return fs::exists(entry); }));
    // Both are required: a switch that is on but still disabled would not take a click.
    EXPECT_TRUE(eventually([&] { return switch_on(launch_at_login) && switch_ready(launch_at_login); }));
    const std::string text = file_text(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\nType=Application\n")) << text;
    // The canonical path is absolute and free of symbolic links. The newlines on both sides make
    // this match a whole line, so extra arguments after the path would fail it.
    EXPECT_NE(text.find("\nExec=\"" + fs::canonical(app_binary()).string() + "\"\n"), std::string::npos) << text;

    // The page reads the state back when it opens again.
    go("/settings/about");
    go("/settings");
    ASSERT_TRUE(eventually([&] { return switch_ready(launch_at_login) && switch_on(launch_at_login); }));

    click(launch_at_login);
    EXPECT_TRUE(eventually([&] { return !fs::exists(entry); }));
    EXPECT_TRUE(eventually([&] { return !switch_on(launch_at_login) && switch_ready(launch_at_login); }));
}

TEST_F(SettingsTest, ARecordedShortcutReplacesTheOldOneForDictation) {
    with_audio();
    json device_config = set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings);
    device_config["shortcuts.global.toggleManualRecording"] = "Control+Shift+F9";
    launch(device_config);
    ASSERT_TRUE(eventually([&] { return log().contains("[FnKeyListener] Background global Fn key event tap initialized"); }))
        << log();
    // In an async script the last argument is the driver's callback. It is called once the
    // subscription stands, so no later event is missed; a failure passes its text instead of true
    // and shows up in the assertion. The list lives on `window`, so a full page load would lose
    // it.
    ASSERT_EQ(driver->execute_async(R"(
        const done = arguments[arguments.length - 1];
        window.__heard = [];
        window.__TOVRA_IPC__.listen('tovra://dictation_state', (event) => window.__heard.push(event.payload.status))
            .then(() => done(true), (error) => done(String(error)));)"),
              true);
    // Counts the dictations started. A lost list gives -1, so it cannot pass for "none started".
    const auto recordings_heard = [&] {
        const json heard = read("return window.__heard;");
        return heard.is_array() ? std::ranges::count(heard, json("Recording")) : -1;
    };

    ASSERT_NO_FATAL_FAILURE(record_toggle_shortcut({"Control_L", "Alt_L", "k"}));
    Keys keys(desktop->display());
    const std::string key = "tovra.device.shortcuts.global.toggleManualRecording";
    ASSERT_TRUE(eventually([&] { return stored(key) == "\"Control+Alt+K\""; })) << stored(key) << text_of("body");
    EXPECT_TRUE(eventually([&] { return page_shows("Global shortcut set to Control+Alt+K"); })) << text_of("body");
    // Storage and the runtime file are written separately, so each has its own wait; the native
    // side reads the file.
    ASSERT_TRUE(eventually([&] { return config()["shortcuts"]["toggleManualRecording"] == "Control+Alt+K"; })) << config();
    // Pressing the new combination to record it must not also start a dictation; a late start gets
    // half a second to show.
    std::this_thread::sleep_for(500ms);
    ASSERT_EQ(recordings_heard(), 0);

    // The old combination starts nothing any more.
    keys.chord({"Control_L", "Shift_L", "F9"});
    // Longer than the pause above, because a dictation needs time to start and this check passes
    // only if none does.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recordings_heard(), 0) << read("return window.__heard;");

    // The new one starts a dictation, and stops it.
    keys.chord({"Control_L", "Alt_L", "k"});
    ASSERT_TRUE(eventually([&] { return recordings_heard() == 1; })) << read("return window.__heard;") << log();
    // Leaves some recording between the presses, so the second one finds a dictation under way to
    // stop.
    std::this_thread::sleep_for(500ms);
    keys.chord({"Control_L", "Alt_L", "k"});
    // The last status heard has to be Completed; the long limit leaves room for transcription.
    EXPECT_TRUE(eventually([&] {
        const json heard = read("return window.__heard;");
        return heard.is_array() && !heard.empty() && heard.back() == "Completed";
    }, 60s)) << read("return window.__heard;") << log();
    // Still one: the second press ended the dictation and did not begin another.
    EXPECT_EQ(recordings_heard(), 1) << read("return window.__heard;");
}

// A grab of a key that types would take it from every other window: the
// shell refuses it, whoever asks, and the screen says why.
TEST_F(SettingsTest, AKeyThatTypesIsRefusedAsAGlobalShortcutAndTheScreenSaysWhy) {
    json device_config = set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings);
    device_config["shortcuts.global.toggleManualRecording"] = "Control+Shift+F9";
    launch(device_config);
    // Compared in full twice, on the screen and in the direct call's answer, so both must give the
    // same words.
    const std::string refusal =
        "Shortcut \"A\" is not allowed: a global shortcut needs Control, Alt, AltGr or Super, or a function key "
        "(F1 to F24), so that it cannot take keys typed in other applications";

    ASSERT_NO_FATAL_FAILURE(record_toggle_shortcut({"a"}));
    EXPECT_TRUE(eventually([&] { return page_shows(refusal); })) << text_of("body");
    EXPECT_TRUE(page_shows("Invalid shortcut combination"));
    // Nothing changed: the old shortcut is stored, written and held.
    const std::string key = "tovra.device.shortcuts.global.toggleManualRecording";
    // Read once, without polling: the refusal is already on the screen by now.
    EXPECT_EQ(stored(key), "\"Control+Shift+F9\"");
    EXPECT_EQ(config()["shortcuts"]["toggleManualRecording"], "Control+Shift+F9");
    // Comparing the whole array also shows that no second shortcut is registered beside the old
    // one.
    EXPECT_EQ(driver->invoke("reload_native_global_shortcuts")["value"]["registered"],
              json::array({{{"commandId", "toggleManualRecording"}, {"accelerator", "Control+Shift+F9"}}}));

    // Asked for directly, the same answer.
    EXPECT_EQ(driver->invoke("plugin:global-shortcut|register", {{"shortcuts", {"A"}}}),
              (json{{"ok", false}, {"value", refusal}}));
    // The query itself succeeds and answers false, so the refused registration left nothing held.
    EXPECT_EQ(driver->invoke("plugin:global-shortcut|is_registered", {{"shortcut", "A"}}),
              (json{{"ok", true}, {"value", false}}));
}

TEST_F(SettingsTest, TheDiagnosticsPanelShowsCopiesAndClearsTheLog) {
    launch();
    // The diagnostics file in the data folder, not the application log that log() reads.
    const fs::path log_file = desktop->data_dir() / "diagnostics" / "local-analytics.jsonl";
    go("/settings/system");
    const std::string field = "#diagnostics-log-path";
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector(arguments[0])?.value;", json::array({field})) ==
                                        log_file.string(); }))
        << read("return document.querySelector(arguments[0])?.value;", json::array({field}));

    click("#copy-log-path");
    // Until the copy has happened, the helper returns other contents or its <no contents: ...>
    // text; neither equals the path, so the poll goes on.
    EXPECT_TRUE(eventually([&] { return selection_contents(*desktop) == log_file.string(); }))
        << selection_contents(*desktop);
    EXPECT_TRUE(eventually([&] { return page_shows("Copied diagnostics path"); }));

    // A line of the log as it was: clearing takes it with everything else.
    ASSERT_TRUE(eventually([&] { return fs::exists(log_file) && fs::file_size(log_file) > 0; }));
    const std::string marker = "{\"area\":\"e2e\",\"event\":\"written-before-the-clear\"}\n";
    // Appending keeps what the application wrote. The temporary stream closes at the end of this
    // statement, so the marker is in the file before the click.
    std::ofstream(log_file, std::ios::app) << marker;
    click("#clear-diagnostics-log");
    EXPECT_TRUE(eventually([&] { return page_shows("Cleared local diagnostics log"); })) << text_of("body");
    // Looks for the marker and not for an empty file, since the application may log again after
    // clearing.
    const std::string after = file_text(log_file);
    EXPECT_EQ(after.find(marker), std::string::npos) << after;
    EXPECT_EQ(read("return document.querySelector(arguments[0])?.value;", json::array({field})), log_file.string());
}

TEST_F(SettingsTest, AnUnknownPathShowsTheErrorPageAndForwardingRoutesLandWhereTheyLead) {
    launch();
    go("/no-such-page");
    EXPECT_TRUE(eventually([&] { return text_of("#error-title") == "404 - Page Not Found"; })) << text_of("body");
    EXPECT_TRUE(page_shows("The page you're looking for doesn't exist."));
    EXPECT_EQ(read("return document.title;"), "Page Not Found - Tovra");
    click("#go-home-from-error");
    EXPECT_TRUE(eventually([&] { return read("return location.pathname;") == "/"; }));

    // Loaded afresh, not through the router: the same page.
    read("location.assign('/settings/nothing-here'); return true;");
    EXPECT_TRUE(eventually([&] { return text_of("#error-title") == "404 - Page Not Found"; })) << text_of("body");
    read("location.assign('/'); return true;");
    // Waits for the heading as well as the path, because the address can change before the page is
    // drawn.
    ASSERT_TRUE(eventually([&] { return read("return location.pathname === '/' && !!document.querySelector('#home h1');") == true; }));

    struct Forward {
        const char* from;
        const char* to;
    };
    for (const Forward forward : {Forward{"/desktop-app", "/settings"}, Forward{"/install-ffmpeg", "/settings/recording"},
                                  Forward{"/global-shortcut", "/settings/shortcuts/global"},
                                  Forward{"/settings/shortcuts", "/settings/shortcuts/global"},
                                  Forward{"/settings/shortcuts/local", "/settings/shortcuts/global"}}) {
        SCOPED_TRACE(forward.from);
        // Every round starts from this page, which makes it the history entry that going back must
        // reach.
        go("/settings/about");
        // Clicking a link adds a history entry, as a link in the page would; the element is
        // removed again straight away.
        read("const a = document.createElement('a'); a.href = arguments[0]; document.body.append(a); a.click(); a.remove();"
             "return true;",
             json::array({forward.from}));
        EXPECT_TRUE(eventually([&] { return read("return location.pathname;") == forward.to; }))
            << read("return location.pathname;");
        // The forwarding page replaced its own history entry.
        read("history.back(); return true;");
        // For /desktop-app the history is then /settings/about, /settings. Had the forward added
        // an entry, going back would land on /desktop-app, which leads to /settings again, and
        // this wait would fail.
        EXPECT_TRUE(eventually([&] { return read("return location.pathname;") == "/settings/about"; }))
            << read("return location.pathname;");
    }

    go("/settings/captures");
    read("const a = document.createElement('a'); a.href = '/recordings'; document.body.append(a); a.click(); a.remove();"
         "return true;");
    EXPECT_TRUE(eventually([&] { return read("return location.pathname === '/' && !!document.querySelector('#home h1');") == true; }))
        << read("return location.pathname;");
}

TEST_F(SettingsTest, TheThemeChosenInTheMainWindowColoursTheOverlayAndOutlivesARestart) {
    launch();
    go("/settings");
    // Asks whichever window the driver is switched to, through the `driver` member, so the same
    // check serves both windows and also the application started later.
    const auto dark = [&] { return read("return document.documentElement.classList.contains('dark');") == true; };
    // Starting light is what makes the later dark readings a result of the choice.
    ASSERT_FALSE(dark());
    choose("#theme", "dark");
    ASSERT_TRUE(eventually(dark));
    ASSERT_TRUE(driver->switch_to_label("overlay"));
    EXPECT_TRUE(eventually(dark)) << read("return document.documentElement.className;");

    // Quit a moment later, as a person would, and start again. The setting
    // lives in the workspace's IndexedDB, which the next start reads.
    ASSERT_TRUE(driver->switch_to_label("main"));
    // Nothing here shows when the setting has been stored, so the test allows a second for it.
    std::this_thread::sleep_for(1s);
    ASSERT_TRUE(quit_application(driver, *desktop));
    // Built on the same desktop, so the new start finds the stored data. launch() is not used, as
    // it would apply the set-up configuration again.
    driver = std::make_unique<WebDriver>(*desktop, app_binary());
    for (const char* window : {"main", "overlay"}) {
        SCOPED_TRACE(window);
        // The long limit covers the start of the application; the windows are tried by label until
        // each exists.
        ASSERT_TRUE(eventually([&] { return driver->switch_to_label(window); }, 60s));
        EXPECT_TRUE(eventually(dark)) << read("return document.documentElement.className;");
    }
}

}  // namespace
}  // namespace tovra::e2e
