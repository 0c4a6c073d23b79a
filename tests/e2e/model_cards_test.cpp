// The model cards of the set-up screen through the real application: the
// Download and Activate buttons clicked through WebDriver, the files coming
// from the stand-in hub, and what the card shows while and after they
// arrive.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "e2e/desktop.h"
#include "e2e/model_hub.h"
#include "e2e/webdriver.h"

namespace tovra::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::uint64_t tiny_en_size = 77704715;
constexpr const char* parakeet_id = "parakeet-tdt-0.6b-v3-int8";
const std::vector<std::pair<std::string, std::uint64_t>> parakeet_files = {
    {"config.json", 97},
    {"decoder_joint-model.int8.onnx", 18202004},
    {"encoder-model.int8.onnx", 652183999},
    {"nemo128.onnx", 139764},
    {"vocab.txt", 93939},
};

std::string card(const std::string& model) { return "[data-model='" + model + "']"; }

class ModelCardsTest : public ::testing::Test {
protected:
    // The hub must be open before the desktop: the desktop and the
    // application live in its network namespace.
    void launch(const std::vector<ModelHub::File>& files) {
        auto opened = ModelHub::open(files);
        ASSERT_TRUE(opened) << opened.error();
        hub = std::move(*opened);
        desktop = std::make_unique<Desktop>();
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        ASSERT_TRUE(eventually([&] { return read("return document.readyState === 'complete' && !!window.__TOVRA_IPC__;") == true; },
                               60s))
            << desktop->read_output("webdriver");
        // A first launch goes to the set-up screen by itself; until the
        // start-up has done so, the test goes there through the router.
        ASSERT_TRUE(eventually([&] { return driver->go("/setup"); })) << text_of("body");
        // The page is built ahead of time and its buttons do nothing until
        // the scripts have taken it over; the checklist's answers come only
        // from them.
        ASSERT_TRUE(eventually([&] { return text_of("[data-row=accessibility]").contains("Ready"); })) << text_of("body");
        // Every state and percentage each card shows, in order, however
        // briefly: the download may pass 100 % and the card move on between
        // two polls of the test.
        ASSERT_EQ(read(R"(
            window.__shown = {};
            const note = () => {
                for (const card of document.querySelectorAll('[data-model]')) {
                    const percent = card.querySelector('.tabular-nums');
                    const entry = { state: card.dataset.state, progress: percent ? parseInt(percent.textContent) : null };
                    const list = (window.__shown[card.dataset.model] ??= []);
                    const last = list[list.length - 1];
                    if (!last || last.state !== entry.state || last.progress !== entry.progress) list.push(entry);
                }
            };
            new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
            note();
            return true;)"),
                  true);
    }

    void TearDown() override {
        driver.reset();
        desktop.reset();
        hub.reset();
    }

    // A script's value, or null while the page is between documents.
    json read(const std::string& script, json args = json::array()) { return driver->read(script, std::move(args)); }
    std::string text_of(const std::string& selector) { return driver->text_of(selector); }

    json state_of(const std::string& model) {
        return read("return document.querySelector(arguments[0])?.dataset.state ?? null;", json::array({card(model)}));
    }

    bool reaches(const std::string& model, const std::string& state, std::chrono::milliseconds limit = 20s) {
        return eventually([&] { return state_of(model) == state; }, limit);
    }

    // What the card showed while downloading, in order.
    std::vector<int> progress_shown(const std::string& model) {
        std::vector<int> shown;
        for (const json& entry : read("return window.__shown[arguments[0]] ?? [];", json::array({model})))
            if (entry["state"] == "downloading" && entry["progress"].is_number()) shown.push_back(entry["progress"]);
        return shown;
    }

    std::string stored(const std::string& key) {
        const json value = read("return localStorage.getItem(arguments[0]);", json::array({key}));
        return value.is_string() ? value.get<std::string>() : std::string();
    }

    std::string shown() { return read("return JSON.stringify(window.__shown);").dump(); }
    std::string log() const {
        std::ifstream in(desktop->log_file());
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path models() const { return desktop->data_dir() / "models"; }

    std::unique_ptr<ModelHub> hub;
    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<WebDriver> driver;
};

::testing::AssertionResult runs_up_to_100(const std::vector<int>& shown) {
    if (shown.empty() || shown.back() != 100) return ::testing::AssertionFailure() << "did not end at 100";
    for (std::size_t i = 1; i < shown.size(); ++i)
        if (shown[i] < shown[i - 1]) return ::testing::AssertionFailure() << "went back at " << i;
    // A bar that jumps from nothing to full showed no progress at all.
    if (!std::ranges::any_of(shown, [](int p) { return p > 0 && p < 100; }))
        return ::testing::AssertionFailure() << "no step between 0 and 100";
    return ::testing::AssertionSuccess();
}

std::vector<fs::path> files_below(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.is_regular_file()) found.push_back(entry.path());
    return found;
}

TEST_F(ModelCardsTest, DownloadsAWhisperModelAndTheParakeetFolderAndActivatesEither) {
    std::vector<ModelHub::File> files = {{catalogue_address({"whisper", "tiny.en"}), tiny_en_size}};
    for (const auto& [name, size] : parakeet_files)
        files.push_back({catalogue_address({"parakeet", parakeet_id, name}), size});
    ASSERT_NO_FATAL_FAILURE(launch(files));

    ASSERT_TRUE(reaches("tiny.en", "not-downloaded"));
    ASSERT_TRUE(driver->click(card("tiny.en") + " button"));
    ASSERT_TRUE(reaches("tiny.en", "active", 120s)) << text_of(card("tiny.en")) << shown() << log();
    const std::vector<int> whisper_progress = progress_shown("tiny.en");
    EXPECT_TRUE(runs_up_to_100(whisper_progress)) << ::testing::PrintToString(whisper_progress);
    const fs::path whisper = models() / "whisper" / "ggml-tiny.en.bin";
    EXPECT_EQ(fs::file_size(whisper), tiny_en_size);
    EXPECT_EQ(stored("tovra.device.transcription.whispercpp.modelPath"), json(whisper.string()).dump());

    ASSERT_TRUE(reaches(parakeet_id, "not-downloaded"));
    ASSERT_TRUE(driver->click(card(parakeet_id) + " button"));
    ASSERT_TRUE(reaches(parakeet_id, "active", 240s)) << text_of(card(parakeet_id));
    // One bar across all five files, weighted by size.
    const std::vector<int> parakeet_progress = progress_shown(parakeet_id);
    EXPECT_TRUE(runs_up_to_100(parakeet_progress)) << ::testing::PrintToString(parakeet_progress);
    const fs::path folder = models() / "parakeet" / parakeet_id;
    for (const auto& [name, size] : parakeet_files) EXPECT_EQ(fs::file_size(folder / name), size) << name;
    EXPECT_EQ(stored("tovra.device.transcription.parakeet.modelPath"), json(folder.string()).dump());

    // The engine is Parakeet now: the Whisper model is downloaded, not in
    // use, and one click makes it the active one again.
    ASSERT_TRUE(reaches("tiny.en", "ready")) << text_of(card("tiny.en"));
    EXPECT_NE(text_of(card("tiny.en")).find("Downloaded"), std::string::npos);
    ASSERT_TRUE(driver->click(card("tiny.en") + " button"));
    EXPECT_TRUE(reaches("tiny.en", "active")) << text_of(card("tiny.en"));
    EXPECT_TRUE(reaches(parakeet_id, "ready")) << text_of(card(parakeet_id));

    // Each file once, the Parakeet ones one after another in catalogue order.
    std::vector<std::string> paths;
    for (const ModelHub::File& file : files) paths.push_back(file.url.substr(file.url.find('/', 8)));
    EXPECT_EQ(hub->requests(), paths);
    EXPECT_EQ(files_below(models()).size(), 1 + parakeet_files.size()) << "a partial file was left behind";
}

TEST_F(ModelCardsTest, ADownloadCutOffMidFileLeavesTheCardNotDownloadedAndNoFile) {
    ASSERT_NO_FATAL_FAILURE(
        launch({{catalogue_address({"whisper", "tiny.en"}), tiny_en_size, tiny_en_size / 2}}));

    ASSERT_TRUE(reaches("tiny.en", "not-downloaded"));
    ASSERT_TRUE(driver->click(card("tiny.en") + " button"));
    ASSERT_TRUE(eventually([&] { return text_of("[data-testid=toast-area]").contains("Failed to download model"); }, 60s))
        << text_of("body");
    EXPECT_TRUE(reaches("tiny.en", "not-downloaded"));
    // It did get under way before the hub dropped it.
    const std::vector<int> shown = progress_shown("tiny.en");
    EXPECT_TRUE(std::ranges::any_of(shown, [](int p) { return p >= 40 && p < 100; })) << ::testing::PrintToString(shown);
    EXPECT_EQ(hub->requests().size(), 1u);
    EXPECT_EQ(files_below(models()), std::vector<fs::path>{});
    EXPECT_FALSE(stored("tovra.device.transcription.whispercpp.modelPath").contains("tiny")) << "activated";
    // The Download button is there to try again.
    EXPECT_NE(text_of(card("tiny.en") + " button").find("Download"), std::string::npos);
}

// A person cancels a download that has stalled part-way: the card offers
// Download again and nothing of the file is left.
TEST_F(ModelCardsTest, ADownloadCancelledFromTheCardLeavesNoFileAndOffersDownloadAgain) {
    ASSERT_NO_FATAL_FAILURE(launch(
        {{catalogue_address({"whisper", "tiny.en"}), tiny_en_size, std::nullopt, tiny_en_size / 4}}));

    ASSERT_TRUE(reaches("tiny.en", "not-downloaded"));
    ASSERT_TRUE(driver->click(card("tiny.en") + " button"));
    ASSERT_TRUE(eventually(
        [&] { return std::ranges::any_of(progress_shown("tiny.en"), [](int p) { return p >= 20; }); }, 60s))
        << shown();
    ASSERT_TRUE(driver->click(card("tiny.en") + " button[aria-label^='Cancel download']")) << text_of(card("tiny.en"));

    EXPECT_TRUE(reaches("tiny.en", "not-downloaded")) << text_of(card("tiny.en"));
    EXPECT_NE(text_of(card("tiny.en") + " button").find("Download"), std::string::npos);
    EXPECT_EQ(files_below(models()), std::vector<fs::path>{});
    EXPECT_FALSE(text_of("[data-testid=toast-area]").contains("Failed to download model"));
    EXPECT_FALSE(stored("tovra.device.transcription.whispercpp.modelPath").contains("tiny")) << "activated";
    EXPECT_EQ(hub->requests().size(), 1u);
}

}  // namespace
}  // namespace tovra::e2e
