// The home screen on the real application: a dictation started with its
// voice button passes through the overlay's faces, lands at the top of the
// capture history with its transcript, and is copied and deleted from
// there; each screen gives the main window the size it asks for, as the X
// server sees it.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/configured_start.h"
#include "e2e/desktop.h"
#include "e2e/selections.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"
#include "fixtures/pulse_server.h"

namespace tovra::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Size = std::pair<int, int>;

constexpr const char* transcript = "Hello, world.";
constexpr const char* users_clipboard = "the user's own clipboard text";
// A capture from an earlier day, left by the pipeline before this start.
constexpr const char* older_id = "native-1767605400000";
constexpr const char* older_transcript = "An older capture.";

class HomeTest : public ::testing::Test {
protected:
    // The virtual screen's WIDTHxHEIGHTxDEPTH.
    std::string xvfb_screen = "1280x900x24";

    void SetUp() override {
        auto server = fixtures::PulseServer::start();
        ASSERT_TRUE(server) << server.error();
        pulse = std::move(*server);
        speech = pulse->folder() / "speech.wav";
        auto spoken = pulse->speak("Hello world.", speech);
        ASSERT_TRUE(spoken) << spoken.error();

        desktop = std::make_unique<Desktop>(xvfb_screen);
        recordings = desktop->data_dir() / "recordings";
        fs::create_directories(recordings);
        fs::permissions(recordings, fs::perms::owner_all);
        write_pipeline_capture(recordings, older_id, "2026-01-05T09:30:00+00:00", older_transcript);

        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        ASSERT_TRUE(start_configured(*driver, set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings)))
            << desktop->read_output("webdriver");
        x11 = std::make_unique<X11Windows>(desktop->display());
    }

    void TearDown() override {
        target.stop();
        x11.reset();
        driver.reset();
        desktop.reset();
        pulse.reset();
    }

    json read(const std::string& script, json args = json::array()) { return driver->read(script, std::move(args)); }
    std::string text_of(const std::string& selector) { return driver->text_of(selector); }
    void click(const std::string& selector) { ASSERT_TRUE(driver->activate(selector)) << selector; }

    void go(const std::string& path) { ASSERT_TRUE(driver->go(path)) << path; }

    // Every face the overlay's page shows, in order, from now on.
    void watch_overlay() {
        ASSERT_TRUE(driver->switch_to_label("overlay"));
        ASSERT_EQ(read(R"(
            const face = () => document.querySelector('#overlay-text')?.textContent ?? '';
            window.__faces = [face()];
            new MutationObserver(() => {
                if (face() !== window.__faces.at(-1)) window.__faces.push(face());
            }).observe(document.body, { subtree: true, childList: true, characterData: true });
            return true;)"),
                  true);
        ASSERT_TRUE(driver->switch_to_label("main"));
    }

    std::vector<std::string> overlay_faces() {
        EXPECT_TRUE(driver->switch_to_label("overlay"));
        const json faces = read("return window.__faces;");
        EXPECT_TRUE(driver->switch_to_label("main"));
        return faces.is_array() ? faces.get<std::vector<std::string>>() : std::vector<std::string>();
    }

    std::vector<std::string> capture_ids() {
        const json ids = read("return [...document.querySelectorAll('#recent-captures li')].map((e) => e.dataset.id);");
        return ids.is_array() ? ids.get<std::vector<std::string>>() : std::vector<std::string>();
    }

    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(recordings)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    std::string log() const { return file_text(desktop->log_file()); }

    std::unique_ptr<fixtures::PulseServer> pulse;
    fs::path speech;
    std::unique_ptr<Desktop> desktop;
    fs::path recordings;
    std::unique_ptr<WebDriver> driver;
    std::unique_ptr<X11Windows> x11;
    Process target;
};

TEST_F(HomeTest, ADictationFromHomeShowsInTheOverlayAndTopsTheHistoryWhereItIsCopiedAndDeleted) {
    // The transcript is pasted into a window of the test's own.
    const fs::path pasted = desktop->root() / "pasted.txt";
    target = desktop->start({TOVRA_PASTE_TARGET_BINARY, pasted.string()}, "paste-target");
    ASSERT_TRUE(eventually([&] {
        const auto window = x11->find("Paste Target");
        return window && x11->has_focus(*window);
    })) << desktop->read_output("paste-target");
    const fs::path clip = desktop->root() / "clipboard-in.txt";
    std::ofstream(clip, std::ios::binary) << users_clipboard;
    ASSERT_TRUE(own_selection(*desktop, clip));

    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('#voice-button')?.dataset.state;") == "idle"; }));
    // A window never shown has no X window yet.
    std::optional<unsigned long> overlay = x11->find("Tovra Overlay");
    EXPECT_FALSE(overlay && x11->viewable(*overlay));
    ASSERT_NO_FATAL_FAILURE(watch_overlay());

    click("#voice-button");
    ASSERT_TRUE(eventually([&] { return read("return document.querySelector('#voice-button').dataset.state;") == "recording"; }))
        << log();
    ASSERT_TRUE(eventually([&] {
        overlay = x11->find("Tovra Overlay");
        return overlay && x11->viewable(*overlay);
    }));
    auto played = pulse->play(speech);
    ASSERT_TRUE(played) << played.error();
    click("#voice-button");

    ASSERT_TRUE(eventually([&] { return file_text(pasted) == transcript; }, 60s)) << file_text(pasted) << log();
    // The flash ends and the overlay goes away.
    ASSERT_TRUE(eventually([&] {
        const auto faces = overlay_faces();
        return !faces.empty() && faces.back() == "" && std::ranges::contains(faces, "Pasted!");
    })) << ::testing::PrintToString(overlay_faces());
    EXPECT_TRUE(eventually([&] { return !x11->viewable(*overlay); }));
    std::vector<std::string> shown;
    for (const std::string& face : overlay_faces())
        if (!face.empty()) shown.push_back(face);
    EXPECT_EQ(shown, (std::vector<std::string>{"Listening...", "Transcribing...", "Pasted!"}));

    // The new capture heads the history, above the one from before.
    std::string id;
    for (const std::string& name : files())
        if (name.ends_with(".wav") && name != std::string(older_id) + ".wav") id = fs::path(name).stem().string();
    ASSERT_FALSE(id.empty()) << ::testing::PrintToString(files());
    click("#fold-captures");
    ASSERT_TRUE(eventually([&] { return capture_ids() == std::vector<std::string>{id, older_id}; }))
        << ::testing::PrintToString(capture_ids());
    EXPECT_EQ(read("return document.querySelector('#latest-capture').dataset.id;"), id);
    EXPECT_EQ(text_of("#latest-capture .transcript"), transcript);
    EXPECT_EQ(text_of("#recent-captures li:last-child .transcript"), older_transcript);

    click("#latest-capture button[aria-label='Copy to Clipboard']");
    EXPECT_TRUE(eventually([&] { return selection_contents(*desktop) == transcript; })) << selection_contents(*desktop);

    click("#latest-capture button[aria-label='Delete Recording']");
    ASSERT_TRUE(eventually([&] { return capture_ids() == std::vector<std::string>{older_id}; }))
        << ::testing::PrintToString(capture_ids());
    EXPECT_EQ(read("return document.querySelector('#latest-capture').dataset.id;"), older_id);
    EXPECT_EQ(files(), (std::vector<std::string>{std::string(older_id) + ".md", std::string(older_id) + ".wav"}));
}

TEST_F(HomeTest, EachScreenGivesTheMainWindowItsSize) {
    const auto main_window = x11->find("Tovra");
    ASSERT_TRUE(main_window);
    struct Screen {
        const char* path;
        const char* control;  // clicked once there, or none
        Size min;
        Size size;
    };
    // Unfolded, the window asks for 1100 pixels: the 900 of the screen.
    const Screen screens[] = {
        {"/", nullptr, {460, 700}, {500, 720}},
        {"/", "#fold-captures", {460, 700}, {500, 900}},
        {"/", "#fold-captures", {460, 700}, {500, 720}},
        {"/setup", nullptr, {720, 660}, {760, 760}},
        {"/settings", nullptr, {720, 620}, {760, 680}},
        {"/", nullptr, {460, 700}, {500, 720}},
    };
    for (const Screen& screen : screens) {
        SCOPED_TRACE(std::string(screen.path) + (screen.control ? std::string(" after a click on ") + screen.control : ""));
        if (read("return location.pathname;") != screen.path) {
            ASSERT_NO_FATAL_FAILURE(go(screen.path));
        }
        if (screen.control) click(screen.control);
        EXPECT_TRUE(eventually([&] { return x11->size(*main_window) == screen.size; }))
            << ::testing::PrintToString(x11->size(*main_window));
        EXPECT_EQ(x11->min_size(*main_window), screen.min);
    }
}

// The toolkit draws the menu bar in the dark form of its theme while the
// interface's theme is dark, and in the light form otherwise.
TEST_F(HomeTest, TheDarkThemeReachesTheToolkitsOwnParts) {
    const auto toolkit_theme = [&] { return driver->invoke("plugin:window|theme")["value"]; };
    EXPECT_EQ(toolkit_theme(), "light");
    for (const char* expected : {"dark", "light"}) {
        SCOPED_TRACE(expected);
        if (read("return !!document.querySelector('[aria-label^=\"Cycle UI theme\"]');") != true) {
            ASSERT_TRUE(driver->click("#settings-menu"));
        }
        ASSERT_TRUE(driver->click("[aria-label^='Cycle UI theme']"));
        EXPECT_TRUE(eventually([&] { return toolkit_theme() == expected; })) << toolkit_theme();
    }
    EXPECT_EQ(text_of("#theme-badge"), "Tovra Blue");
}

// A small laptop screen: each size a screen asks for stays within it, and the
// unfolded history scrolls inside the window down to its oldest capture.
class SmallScreenHomeTest : public HomeTest {
protected:
    SmallScreenHomeTest() { xvfb_screen = "1024x600x24"; }
};

TEST_F(SmallScreenHomeTest, EachScreenStaysWithinTheScreenAndTheHistoryScrollsInTheWindow) {
    const auto main_window = x11->find("Tovra");
    ASSERT_TRUE(main_window);
    struct Screen {
        const char* path;
        Size min;
        Size size;
    };
    const Screen screens[] = {
        {"/setup", {720, 600}, {760, 600}},
        {"/settings", {720, 600}, {760, 600}},
        {"/", {460, 600}, {500, 600}},
    };
    for (const Screen& each : screens) {
        SCOPED_TRACE(each.path);
        ASSERT_NO_FATAL_FAILURE(go(each.path));
        EXPECT_TRUE(eventually([&] { return x11->size(*main_window) == each.size; }))
            << ::testing::PrintToString(x11->size(*main_window));
        EXPECT_EQ(x11->min_size(*main_window), each.min);
    }

    // Newer captures than the one from before, then home again: its list
    // shows the newest three below the latest.
    for (int i = 0; i < 8; ++i)
        write_pipeline_capture(recordings, "native-17680000000" + std::to_string(i),
                               "2026-01-1" + std::to_string(i) + "T09:30:00+00:00", "Capture number " + std::to_string(i));
    ASSERT_NO_FATAL_FAILURE(go("/settings"));
    ASSERT_NO_FATAL_FAILURE(go("/"));
    click("#fold-captures");
    ASSERT_TRUE(eventually([&] { return capture_ids().size() == 3; })) << ::testing::PrintToString(capture_ids());
    EXPECT_TRUE(eventually([&] { return x11->size(*main_window) == Size{500, 600}; }))
        << ::testing::PrintToString(x11->size(*main_window));
    // The last row lies below the window's edge until the page scrolls.
    const std::string oldest = "#recent-captures li:last-child";
    ASSERT_TRUE(eventually([&] {
        return read("return document.querySelector(arguments[0]).getBoundingClientRect().top > window.innerHeight;",
                    json::array({oldest})) == true;
    }));
    EXPECT_EQ(read(R"(
        const row = document.querySelector(arguments[0]);
        row.scrollIntoView({ block: 'end' });
        const box = row.getBoundingClientRect();
        return box.bottom <= window.innerHeight && box.top >= 0;)",
                   json::array({oldest})),
              true);
    EXPECT_EQ(text_of(oldest + " .transcript"), "Capture number 5");
}

// Without a GPU each frame of an animation is painted in software: the
// voice button's glow breathes while the main window has the focus, its
// endless animations rest while another window has it, and breathe again
// when it comes back.
TEST_F(HomeTest, TheIdleGlowRestsWhileAnotherWindowHasTheFocus) {
    const auto main = x11->find("Tovra");
    ASSERT_TRUE(main);
    target = desktop->start({TOVRA_PASTE_TARGET_BINARY, (desktop->root() / "pasted.txt").string()}, "paste-target");
    std::optional<unsigned long> other;
    ASSERT_TRUE(eventually([&] { return (other = x11->find("Paste Target")) && x11->viewable(*other); }));
    const auto glow = [&] {
        return read(R"(
            const ring = document.querySelector('.breathe-idle');
            if (!ring) return null;
            // The style sheet's keyframe names carry the component's scope.
            const name = getComputedStyle(ring).animationName;
            return { resting: document.documentElement.classList.contains('motion-resting'),
                     animation: name.endsWith('breathe') ? 'breathe' : name };)");
    };
    const auto focus = [&](unsigned long window) {
        return eventually([&] {
            if (!x11->has_focus(window)) x11->focus(window);
            return x11->has_focus(window);
        });
    };
    const json breathing = {{"resting", false}, {"animation", "breathe"}};
    const json resting = {{"resting", true}, {"animation", "none"}};

    ASSERT_TRUE(focus(*main));
    EXPECT_TRUE(eventually([&] { return glow() == breathing; })) << glow();
    ASSERT_TRUE(focus(*other));
    EXPECT_TRUE(eventually([&] { return glow() == resting; })) << glow();
    ASSERT_TRUE(focus(*main));
    EXPECT_TRUE(eventually([&] { return glow() == breathing; })) << glow();
}

}  // namespace
}  // namespace tovra::e2e
