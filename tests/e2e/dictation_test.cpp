// Whole dictations on the real application with its shipped interface: a
// private desktop and audio server, a set-up machine (model and recordings
// folder in the interface's device configuration, which its start-up hands
// to the native side), the dictation key (Right Control) and the shortcuts
// pressed with XTest, speech played into the virtual microphone, the
// transcript of the generated "hello" model pasted into a GTK window of the
// test's own, the events watched from the main window's page. Nothing is
// called by hand that the interface does itself: it starts the key
// listener and mirrors each dictation's end back to "Idle".

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <format>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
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

constexpr const char* transcript = "Hello, world.";
constexpr const char* users_clipboard = "the user's own clipboard text";
constexpr const char* dictation_key = "Control_R";
constexpr const char* toggle_accelerator = "Control+Shift+F9";

// What the recorder writes: the 44-byte header, then 32-bit floats.
struct Wav {
    std::string riff, wave;
    std::uint16_t format = 0, channels = 0;
    std::uint32_t sample_rate = 0;
    double rms = 0;
};

Wav read_wav(const fs::path& path) {
    const std::string bytes = file_text(path);
    Wav wav;
    if (bytes.size() < 44) return wav;
    auto u16 = [&](std::size_t at) {
        return static_cast<std::uint16_t>(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
    };
    auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16; };
    wav.riff = bytes.substr(0, 4);
    wav.wave = bytes.substr(8, 4);
    wav.format = u16(20);
    wav.channels = u16(22);
    wav.sample_rate = u32(24);
    double sum = 0;
    std::size_t count = 0;
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4, ++count) {
        const float sample = std::bit_cast<float>(u32(at));
        sum += double(sample) * sample;
    }
    wav.rms = count == 0 ? 0 : std::sqrt(sum / double(count));
    return wav;
}

class DictationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Before the application starts: it records from the server that
        // PULSE_SERVER names when it starts.
        auto server = fixtures::PulseServer::start();
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
        speech = pulse->folder() / "speech.wav";
        auto spoken = pulse->speak("Hello world. This is a dictation test, one two three.", speech);
        ASSERT_TRUE(spoken) << spoken.error();
        short_speech = pulse->folder() / "short.wav";
        auto short_spoken = pulse->speak("Hello world.", short_speech);
        ASSERT_TRUE(short_spoken) << short_spoken.error();

        desktop = std::make_unique<Desktop>();
        // The default output folder: pages see only the application's
        // folders and those picked in the file dialog.
        recordings = desktop->data_dir() / "recordings";
        if (tap_lock_held_elsewhere) {
            const fs::path lock_file = desktop->root() / "runtime" / "tovra-event-tap.lock";
            tap_lock = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ASSERT_GE(tap_lock, 0);
            ASSERT_EQ(::flock(tap_lock, LOCK_EX | LOCK_NB), 0);
        }
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        json device_config = set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings);
        device_config["shortcuts.global.toggleManualRecording"] = toggle_accelerator;
        ASSERT_TRUE(start_configured(*driver, device_config)) << desktop->read_output("webdriver");

        // Every status event, in the order the page hears them.
        ASSERT_EQ(driver->execute_async(R"(
            const done = arguments[arguments.length - 1];
            const ipc = window.__TOVRA_IPC__;
            window.__heard = [];
            Promise.all(['tovra://dictation_state', 'dictation:state-changed'].map((name) =>
                ipc.listen(name, (event) => window.__heard.push({ name, payload: event.payload }))))
                .then(() => done(true), (error) => done(String(error)));)"),
                  true);

        // The interface's start-up wrote the configuration and started the
        // key listener through its readiness check.
        ASSERT_TRUE(eventually([&] {
            const json config = json::parse(file_text(desktop->data_dir() / "runtime-config.json"), nullptr, false);
            return config.is_object() && config["parakeetModelPath"] == TOVRA_PARAKEET_HELLO_MODEL &&
                   config["recordingOutputFolder"] == recordings.string() &&
                   config["shortcuts"]["toggleManualRecording"] == toggle_accelerator;
        })) << file_text(desktop->data_dir() / "runtime-config.json") << log();
        const char* listener_outcome = tap_lock_held_elsewhere ? "[FnKeyListener] secondary_instance pid="
                                                               : "[FnKeyListener] Background global Fn key event tap initialized";
        ASSERT_TRUE(eventually([&] { return log().contains(listener_outcome); })) << log();

        keys = std::make_unique<Keys>(desktop->display());
        pasted_file = desktop->root() / "pasted.txt";
        target = desktop->start({TOVRA_PASTE_TARGET_BINARY, pasted_file.string()}, "paste-target");
        X11Windows x11(desktop->display());
        ASSERT_TRUE(eventually([&] {
            const auto window = x11.find("Paste Target");
            return window && x11.has_focus(*window);
        })) << desktop->read_output("paste-target");

        set_clipboard(users_clipboard);
    }

    void TearDown() override {
        keys.reset();
        target.stop();
        driver.reset();
        desktop.reset();
        pulse.reset();
        if (tap_lock >= 0) ::close(tap_lock);
    }

    void set_clipboard(const std::string& text, const char* selection = "clipboard") {
        const fs::path file = desktop->root() / (std::string(selection) + "-in.txt");
        std::ofstream(file, std::ios::binary) << text;
        const auto copied = own_selection(*desktop, file, selection);
        ASSERT_TRUE(copied) << copied.error();
        ASSERT_TRUE(eventually([&] { return clipboard(selection) == text; }));
    }

    std::string clipboard(const char* selection = "clipboard", const char* form = "") {
        return selection_contents(*desktop, selection, form);
    }

    std::string pasted() const { return file_text(pasted_file); }

    // Empties the target's entry and gives it the focus again.
    void reset_target() {
        ::kill(target.pid(), SIGUSR1);
        ASSERT_TRUE(eventually([&] { return pasted().empty(); }));
    }

    // The payloads of one event in the order heard, and their statuses.
    json heard(const std::string& name) {
        json payloads = json::array();
        for (const json& entry : driver->execute("return window.__heard;"))
            if (entry["name"] == name) payloads.push_back(entry["payload"]);
        return payloads;
    }
    std::vector<std::string> statuses(const std::string& name) {
        std::vector<std::string> list;
        for (const json& payload : heard(name)) list.push_back(payload["status"].get<std::string>());
        return list;
    }
    bool heard_status(const std::string& name, const std::string& status) {
        return std::ranges::contains(statuses(name), status);
    }

    std::vector<fs::path> recording_files(const std::string& extension) const {
        std::vector<fs::path> files;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(recordings, ignored))
            if (entry.path().extension() == extension) files.push_back(entry.path());
        return files;
    }

    std::string log() const { return file_text(desktop->log_file()); }

    json invoke_ok(const std::string& command, const json& args = json::object()) {
        const json answer = driver->invoke(command, args);
        EXPECT_EQ(answer["ok"], true) << command << ": " << answer;
        return answer["value"];
    }

    // The dictation key held while speaking, then let go.
    void dictate_with_the_key(const fs::path& words) {
        const auto recordings_before = std::ranges::count(statuses("tovra://dictation_state"), "Recording");
        keys->press(dictation_key);
        ASSERT_TRUE(eventually([&] {
            return std::ranges::count(statuses("tovra://dictation_state"), "Recording") > recordings_before;
        })) << log();
        speak(words);
        keys->release(dictation_key);
    }
    void dictate_with_the_key() { dictate_with_the_key(speech); }

    // Speech into the virtual microphone; returns once it has been played.
    void speak(const fs::path& words) {
        auto played = pulse->play(words);
        ASSERT_TRUE(played) << played.error();
    }
    void speak() { speak(speech); }

    // The runtime status as the native side last broadcast it.
    json last_runtime_state() {
        const json runtime = heard("dictation:state-changed");
        return runtime.empty() ? json() : runtime.back();
    }

    bool tap_lock_held_elsewhere = false;
    int tap_lock = -1;
    std::unique_ptr<fixtures::PulseServer> pulse;
    fs::path speech;
    fs::path short_speech;
    std::unique_ptr<Desktop> desktop;
    fs::path recordings;
    std::unique_ptr<WebDriver> driver;
    std::unique_ptr<Keys> keys;
    fs::path pasted_file;
    Process target;
};

// The note beside the recording: front matter, then the transcript.
void expect_note(const fs::path& wav) {
    const fs::path note = fs::path(wav).replace_extension(".md");
    const std::string id = wav.stem().string();
    const std::string text = file_text(note);
    const std::regex shape("---\nid: " + id +
                           "\ntitle: ''\nrecordedAt: '(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.\\d{3}|\\.\\d{6}|\\.\\d{9})?"
                           "\\+00:00)'\nupdatedAt: '([^']*)'\ntranscriptionStatus: DONE\n---\nHello, world\\.\n");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(text, parts, shape)) << note << ":\n" << text;
    EXPECT_EQ(parts[1], parts[3]);
}

void expect_recorded_speech(const fs::path& file) {
    const Wav wav = read_wav(file);
    EXPECT_EQ(wav.riff, "RIFF");
    EXPECT_EQ(wav.wave, "WAVE");
    EXPECT_EQ(wav.format, 3u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_GT(wav.rms, 0.01) << "no speech in " << file;
}

TEST_F(DictationTest, HoldingTheKeyPastesTheTranscriptAndPutsTheClipboardBack) {
    ASSERT_NO_FATAL_FAILURE(dictate_with_the_key());

    ASSERT_TRUE(eventually([&] { return pasted() == transcript; }, 60s)) << pasted() << "\n" << log();
    EXPECT_TRUE(eventually([&] { return clipboard() == users_clipboard; })) << clipboard();
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Completed"); })) << log();

    const json expected_states = {
        {{"status", "Recording"}, {"text", nullptr}, {"error", nullptr}, {"pasteResult", nullptr}},
        {{"status", "Processing"}, {"text", nullptr}, {"error", nullptr}, {"pasteResult", nullptr}},
        {{"status", "Pasting"}, {"text", transcript}, {"error", nullptr}, {"pasteResult", nullptr}},
        // The user's clipboard text was put back.
        {{"status", "Completed"}, {"text", transcript}, {"error", nullptr}, {"pasteResult", "pasted_and_restored"}},
    };
    EXPECT_EQ(heard("tovra://dictation_state"), expected_states);
    // The native side's own changes, and the interface's mirror of each
    // announcement, ending at "Idle".
    ASSERT_TRUE(eventually([&] { return last_runtime_state()["status"] == "Idle"; })) << heard("dictation:state-changed");
    const json runtime = heard("dictation:state-changed");
    std::vector<std::pair<std::string, std::string>> changes;
    for (const json& change : runtime) changes.emplace_back(change["status"], change["message"]);
    EXPECT_EQ(changes, (std::vector<std::pair<std::string, std::string>>{
                           {"Recording", "Listening from background runtime"},
                           {"Recording", "Listening"},
                           {"Transcribing", "Finalizing background recording"},
                           {"Transcribing", "Transcribing locally"},
                           {"Pasting", "Writing at cursor"},
                           {"Idle", "Ready"},
                       }))
        << runtime;
    for (std::size_t i = 1; i < runtime.size(); ++i)
        EXPECT_LE(runtime[i - 1]["updatedAtMs"].get<std::uint64_t>(), runtime[i]["updatedAtMs"].get<std::uint64_t>());

    const auto wavs = recording_files(".wav");
    ASSERT_EQ(wavs.size(), 1u);
    EXPECT_TRUE(std::regex_match(wavs[0].filename().string(), std::regex(R"(native-\d+\.wav)"))) << wavs[0];
    expect_recorded_speech(wavs[0]);
    expect_note(wavs[0]);
    EXPECT_EQ(recording_files(".md").size(), 1u);

    // What a dictation leaves on disk is readable by its owner alone.
    const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
    for (const fs::path& file : {wavs[0], fs::path(wavs[0]).replace_extension(".md"),
                                 desktop->data_dir() / "runtime-config.json", desktop->log_file()})
        EXPECT_EQ(fs::status(file).permissions(), owner_only) << file;
    EXPECT_EQ(fs::status(recordings).permissions(), fs::perms::owner_all);
    // And so is everything in the application's folders, the web view's
    // storage (the captures' titles and transcripts) included.
    EXPECT_TRUE(fs::is_directory(desktop->data_dir() / "webview"));
    const auto others = fs::perms::group_all | fs::perms::others_all;
    for (const char* base : {"data", "config", "cache", "state"}) {
        const fs::path top = desktop->root() / base / "com.tovra.app";
        ASSERT_TRUE(fs::is_directory(top)) << top;
        std::vector<std::string> open;
        if ((fs::status(top).permissions() & others) != fs::perms::none) open.push_back(top.string());
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            const auto mode = entry.symlink_status().permissions();
            if (!entry.is_symlink() && (mode & others) != fs::perms::none)
                open.push_back(std::format("{} {:o}", entry.path().string(), static_cast<unsigned>(mode)));
        }
        EXPECT_TRUE(open.empty()) << ::testing::PrintToString(open);
    }
}

// xterm takes Control+V as the control character 0x16 and pastes the
// primary selection with Shift+Insert. Its shell is put in raw mode so that
// every byte typed or pasted reaches the file at once, without a newline.
TEST_F(DictationTest, DictatingIntoXtermPastesThroughThePrimarySelectionAndPutsBothSelectionsBack) {
    constexpr const char* users_selection = "text the user had selected";
    set_clipboard(users_selection, "primary");
    const fs::path typed = desktop->root() / "xterm-typed.txt";
    Process terminal = desktop->start({"xterm", "-title", "Xterm Target", "-e", "sh", "-c",
                                       "stty raw -echo && exec cat > \"$0\"", typed.string()},
                                      "xterm");
    X11Windows x11(desktop->display());
    ASSERT_TRUE(eventually([&] {
        const auto window = x11.find("Xterm Target");
        if (!window || !x11.viewable(*window)) return false;
        if (!x11.has_focus(*window)) x11.focus(*window);
        return x11.has_focus(*window) && fs::exists(typed);
    })) << desktop->read_output("xterm");

    ASSERT_NO_FATAL_FAILURE(dictate_with_the_key());

    ASSERT_TRUE(eventually([&] { return file_text(typed) == transcript; }, 60s))
        << "typed: " << ::testing::PrintToString(file_text(typed)) << "\n" << log();
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Completed"); })) << log();
    EXPECT_TRUE(eventually([&] { return clipboard() == users_clipboard; })) << clipboard();
    EXPECT_TRUE(eventually([&] { return clipboard("primary") == users_selection; })) << clipboard("primary");
    EXPECT_EQ(pasted(), "") << "the paste went to the other window";
    terminal.stop();
}

TEST_F(DictationTest, AnImageOnTheClipboardIsThereAgainAfterThePaste) {
    // A red 1x1 PNG.
    const std::string image(
        "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
        "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
        "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
        69);
    const fs::path file = desktop->root() / "dot.png";
    std::ofstream(file, std::ios::binary) << image;
    const auto copied = own_selection(*desktop, file, "clipboard", "image/png");
    ASSERT_TRUE(copied) << copied.error();
    ASSERT_TRUE(eventually([&] { return clipboard("clipboard", "image/png") == image; }));

    ASSERT_NO_FATAL_FAILURE(dictate_with_the_key());

    ASSERT_TRUE(eventually([&] { return pasted() == transcript; }, 60s)) << pasted() << "\n" << log();
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Completed"); })) << log();
    EXPECT_TRUE(eventually([&] { return clipboard("clipboard", "image/png") == image; }));
    EXPECT_TRUE(log().contains("[Paste] original clipboard restored")) << log();
}

TEST_F(DictationTest, AShortTapDictatesNothingAndAChordCancels) {
    // The release reaches the display 100 ms after the press.
    keys->press(dictation_key);
    keys->send(dictation_key, false, 100ms);
    ASSERT_TRUE(eventually([&] { return log().contains("[FnKeyListener] Standalone Fn key released"); })) << log();
    // Long past the hold time: still nothing.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(heard("tovra://dictation_state").empty());
    EXPECT_TRUE(heard("dictation:state-changed").empty());
    EXPECT_TRUE(recording_files(".wav").empty());

    // Held until recording, then another key: the recording is dropped.
    keys->press(dictation_key);
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Recording"); })) << log();
    ASSERT_TRUE(eventually([&] { return recording_files(".wav").size() == 1; }));
    keys->chord({"a"});
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Idle"); })) << log();
    keys->release(dictation_key);

    EXPECT_TRUE(eventually([&] { return recording_files(".wav").empty(); }));
    EXPECT_EQ(statuses("tovra://dictation_state"), (std::vector<std::string>{"Recording", "Idle"}));
    // The native side drops the recording; the interface mirrors the "Idle".
    ASSERT_TRUE(eventually([&] { return last_runtime_state().value("message", "") == "Ready"; }))
        << heard("dictation:state-changed");
    const json runtime = heard("dictation:state-changed");
    EXPECT_TRUE(std::ranges::any_of(runtime, [](const json& change) {
        return change["status"] == "Idle" && change["message"] == "Fn key chord ignored";
    })) << runtime;
    EXPECT_EQ(runtime.back()["status"], "Idle") << runtime;
    EXPECT_TRUE(log().contains("[FnKeyListener] Ignoring Fn hold because it was combined with keycode ")) << log();
    EXPECT_EQ(pasted(), "");
    EXPECT_EQ(clipboard(), users_clipboard);
}

// The lock another running instance would hold, taken before the
// application starts.
class DictationInASecondInstanceTest : public DictationTest {
protected:
    void SetUp() override {
        tap_lock_held_elsewhere = true;
        DictationTest::SetUp();
    }
};

TEST_F(DictationInASecondInstanceTest, WhileAnotherProcessHoldsTheTapLockNoTapIsInstalled) {
    // The key is off in this instance, and the interface is told so.
    const std::string held_elsewhere = "Another Tovra instance holds the dictation key; it stays off in this one";
    const json secondary = {{"accessibilityTrusted", true}, {"listenerInitializing", false},
                            {"listenerRunning", false},     {"listenerReady", false},
                            {"initialized", false},         {"message", held_elsewhere}};
    EXPECT_EQ(invoke_ok("get_fn_key_listener_readiness"), secondary);
    // Asking again starts nothing either; the page has no other way to.
    EXPECT_EQ(invoke_ok("get_fn_key_listener_readiness"), secondary);
    EXPECT_EQ(driver->invoke("initialize_fn_key_listener"),
              (json{{"ok", false}, {"value", "Command initialize_fn_key_listener not allowed by ACL"}}));
    EXPECT_TRUE(log().contains("[FnKeyListener] secondary_instance pid=")) << log();

    keys->press(dictation_key);
    std::this_thread::sleep_for(1s);
    keys->release(dictation_key);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(heard("tovra://dictation_state").empty());
    EXPECT_TRUE(recording_files(".wav").empty());
    EXPECT_FALSE(log().contains("[FnKeyListener] Fn key pressed down")) << log();
}

TEST_F(DictationTest, TheToggleShortcutStartsAndStopsADictationThatIsPasted) {
    // The interface's start-up reloaded the native shortcuts from its
    // configuration already; a reload of the same file answers the same.
    const json registered = {
        {"registered", {{{"commandId", "toggleManualRecording"}, {"accelerator", toggle_accelerator}}}},
        {"failed", json::array()}};
    EXPECT_EQ(invoke_ok("reload_native_global_shortcuts"), registered);

    const std::vector<const char*> shortcut = {"Control_L", "Shift_L", "F9"};
    keys->chord(shortcut);
    ASSERT_TRUE(eventually([&] { return heard_status("dictation:state-changed", "Recording"); })) << log();
    speak();
    keys->chord(shortcut);

    ASSERT_TRUE(eventually([&] { return pasted() == transcript; }, 60s)) << pasted() << "\n" << log();
    EXPECT_TRUE(eventually([&] { return clipboard() == users_clipboard; })) << clipboard();
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Completed"); })) << log();
    const json states = heard("tovra://dictation_state");
    EXPECT_EQ(statuses("tovra://dictation_state"),
              (std::vector<std::string>{"Recording", "Processing", "Pasting", "Completed"}));
    EXPECT_EQ(states.back(), (json{{"status", "Completed"},
                                   {"text", transcript},
                                   {"error", nullptr},
                                   {"pasteResult", "pasted_and_restored"}}));
    const auto wavs = recording_files(".wav");
    ASSERT_EQ(wavs.size(), 1u);
    expect_recorded_speech(wavs[0]);
    expect_note(wavs[0]);

    // The interface mirrors the end of that dictation, so the next one goes
    // through as well.
    ASSERT_TRUE(eventually([&] { return last_runtime_state()["status"] == "Idle"; })) << heard("dictation:state-changed");
    reset_target();
    keys->chord(shortcut);
    ASSERT_TRUE(eventually([&] {
        const auto list = statuses("dictation:state-changed");
        return !list.empty() && list.back() == "Recording";
    })) << log();
    speak();
    keys->chord(shortcut);
    EXPECT_TRUE(eventually([&] { return pasted() == transcript; }, 60s)) << pasted() << "\n" << log();
    EXPECT_TRUE(eventually([&] { return recording_files(".md").size() == 2; }));
}

// Each dictation's end is mirrored back to "Idle" by the interface, so every
// hold of the key is accepted, not only the first of a run.
TEST_F(DictationTest, TwentyDictationsInARowAreEachPasted) {
    constexpr int dictations = 20;
    for (int i = 0; i < dictations; ++i) {
        SCOPED_TRACE("dictation " + std::to_string(i + 1));
        ASSERT_NO_FATAL_FAILURE(reset_target());
        ASSERT_NO_FATAL_FAILURE(dictate_with_the_key(short_speech));
        ASSERT_TRUE(eventually([&] { return pasted() == transcript; }, 60s)) << pasted() << "\n" << log();
        ASSERT_TRUE(eventually([&] {
            return std::ranges::count(statuses("tovra://dictation_state"), "Completed") == i + 1 &&
                   last_runtime_state()["status"] == "Idle";
        })) << heard("dictation:state-changed");
    }
    EXPECT_EQ(recording_files(".wav").size(), std::size_t{dictations});
    EXPECT_EQ(recording_files(".md").size(), std::size_t{dictations});
    EXPECT_FALSE(log().contains("Ignoring native dictation start")) << log();
    EXPECT_TRUE(eventually([&] { return clipboard() == users_clipboard; })) << clipboard();
}

// The overlay is the main window's start-up's to show and hide, so it follows
// a dictation whatever page main shows, and while main is hidden from there.
TEST_F(DictationTest, TheOverlayFollowsADictationOnASettingsPageAndWhileMainIsHidden) {
    driver->execute("window.goto('/settings'); return true;");
    ASSERT_TRUE(eventually([&] { return driver->read("return location.pathname;") == "/settings"; }));
    X11Windows x11(desktop->display());
    const auto overlay_viewable = [&] {
        const auto overlay = x11.find("Tovra Overlay");
        return overlay && x11.viewable(*overlay);
    };
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "main hidden" : "main on a settings page");
        if (hidden) {
            invoke_ok("plugin:window|hide", {{"label", "main"}});
            ASSERT_TRUE(eventually([&] {
                const auto main = x11.find("Tovra");
                return main && !x11.viewable(*main);
            }));
        }
        ASSERT_NO_FATAL_FAILURE(reset_target());
        // Every face the overlay's page shows from now on.
        ASSERT_TRUE(driver->switch_to_label("overlay"));
        ASSERT_EQ(driver->read(R"(
            const face = () => document.querySelector('#overlay-text')?.textContent ?? '';
            window.__faces = [face()];
            new MutationObserver(() => {
                if (face() !== window.__faces.at(-1)) window.__faces.push(face());
            }).observe(document.body, { subtree: true, childList: true, characterData: true });
            return true;)"),
                  true);
        ASSERT_TRUE(driver->switch_to_label("main"));
        const auto faces = [&] {
            EXPECT_TRUE(driver->switch_to_label("overlay"));
            const json list = driver->read("return window.__faces;");
            EXPECT_TRUE(driver->switch_to_label("main"));
            std::vector<std::string> shown;
            if (list.is_array())
                for (const json& face : list) shown.push_back(face.get<std::string>());
            return shown;
        };
        EXPECT_FALSE(overlay_viewable());

        const auto completed = std::ranges::count(statuses("tovra://dictation_state"), "Completed");
        keys->press(dictation_key);
        ASSERT_TRUE(eventually(overlay_viewable)) << log();
        speak(short_speech);
        keys->release(dictation_key);
        ASSERT_TRUE(eventually([&] { return pasted() == transcript; }, 60s)) << pasted() << "\n" << log();
        ASSERT_TRUE(eventually([&] {
            return std::ranges::count(statuses("tovra://dictation_state"), "Completed") == completed + 1;
        }));
        // It says each state and goes when the dictation has ended.
        ASSERT_TRUE(eventually([&] { return !overlay_viewable(); })) << ::testing::PrintToString(faces());
        std::vector<std::string> said;
        for (const std::string& face : faces())
            if (!face.empty()) said.push_back(face);
        EXPECT_EQ(said, (std::vector<std::string>{"Listening...", "Transcribing...", "Pasted!"}));
        EXPECT_EQ(faces().back(), "");
    }
    EXPECT_EQ(driver->read("return location.pathname;"), "/settings");
}

// "Ask when clipboard has content": asked once in the main window, with the
// copy button, only when the user had something on the clipboard (the paste
// put it back), and never as a desktop notification.
TEST_F(DictationTest, AskOffersTheCopyInTheWindowOnlyForAClipboardThatHeldSomething) {
    Process notifications = desktop->start({"python3", "-m", "dbusmock", "--template", "notification_daemon"},
                                           "notification-server");
    ASSERT_TRUE(eventually([&] {
        const auto reply = desktop->run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.Notifications",
                                         "/org/freedesktop/Notifications",
                                         "org.freedesktop.Notifications.GetServerInformation"},
                                        "dbus-send");
        return reply && reply->contains("mock-notify");
    })) << desktop->read_output("notification-server");
    const auto prompts = [&] {
        return driver->read(R"(return [...document.querySelectorAll('[data-sonner-toast]')]
            .filter((toast) => toast.textContent.includes('Copy transcript')).length;)");
    };

    ASSERT_NO_FATAL_FAILURE(dictate_with_the_key(short_speech));
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Completed"); }, 60s)) << log();
    EXPECT_EQ(heard("tovra://dictation_state").back()["pasteResult"], "pasted_and_restored");
    // The prompt lasts its 4 s; a click through WebDriver's pointer takes
    // several round trips, more than that on a loaded machine, so the button
    // is pressed in the page in the same call that sees it: one prompt.
    json seen;
    ASSERT_TRUE(eventually([&] {
        seen = driver->read(R"(const buttons = [...document.querySelectorAll('[data-sonner-toast] button')]
            .filter((b) => b.textContent.trim() === 'Copy transcript');
            if (buttons.length > 0) buttons[0].click();
            return buttons.length;)");
        return seen != 0;
    })) << driver->text_of("body");
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(eventually([&] { return clipboard() == transcript; })) << clipboard();
    EXPECT_TRUE(eventually([&] { return prompts() == 0; }));

    // Nobody owns the clipboard any more (its last owner took it from the
    // application and ended): the paste leaves the transcript there, and
    // there is nothing to ask.
    ASSERT_TRUE(eventually([&] { return last_runtime_state()["status"] == "Idle"; }));
    ASSERT_NO_FATAL_FAILURE(reset_target());
    ASSERT_NO_FATAL_FAILURE(set_clipboard(""));
    for (const pid_t pid : desktop->processes_named([](const std::string& name) { return name == "xclip"; }))
        ::kill(pid, SIGTERM);
    ASSERT_NO_FATAL_FAILURE(dictate_with_the_key(short_speech));
    ASSERT_TRUE(eventually([&] { return std::ranges::count(statuses("tovra://dictation_state"), "Completed") == 2; }, 60s))
        << log();
    EXPECT_EQ(heard("tovra://dictation_state").back()["pasteResult"], "pasted_no_original");
    EXPECT_FALSE(eventually([&] { return prompts() != 0; }, 3s));
    EXPECT_FALSE(desktop->read_output("notification-server").contains("Notify"))
        << desktop->read_output("notification-server");
}

// Settings > Captures counts what home lists, dictations of this run too.
TEST_F(DictationTest, SettingsAndHomeCountTheSameCaptures) {
    for (int i = 0; i < 2; ++i) {
        ASSERT_NO_FATAL_FAILURE(reset_target());
        ASSERT_NO_FATAL_FAILURE(dictate_with_the_key(short_speech));
        ASSERT_TRUE(eventually([&] {
            return std::ranges::count(statuses("tovra://dictation_state"), "Completed") == i + 1 &&
                   last_runtime_state()["status"] == "Idle";
        }, 60s)) << log();
    }
    ASSERT_TRUE(driver->activate("#fold-captures"));
    ASSERT_TRUE(eventually([&] { return driver->read("return document.querySelectorAll('#recent-captures li').length;") == 2; }));
    driver->execute("window.goto('/settings/captures'); return true;");
    EXPECT_TRUE(eventually([&] { return driver->text_of("#captures-count") == "2 saved"; })) << driver->text_of("#captures-count");
}

// Quitting while the key is held: no audio stays behind that no note and so
// no screen would ever show.
TEST_F(DictationTest, QuittingWhileRecordingLeavesNoAudioWithoutANote) {
    keys->press(dictation_key);
    ASSERT_TRUE(eventually([&] { return heard_status("tovra://dictation_state", "Recording"); })) << log();
    ASSERT_TRUE(eventually([&] { return recording_files(".wav").size() == 1; }));
    speak(short_speech);
    ASSERT_TRUE(quit_application(driver, *desktop));
    keys->release(dictation_key);
    EXPECT_TRUE(recording_files(".wav").empty());
    EXPECT_TRUE(recording_files(".md").empty());
    EXPECT_TRUE(log().contains("[Recorder] Discarded the recording in progress at exit: native-")) << log();
}

}  // namespace
}  // namespace tovra::e2e
