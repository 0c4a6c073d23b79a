// Model downloads through the real application: the page asks the native
// download command for catalogue files, which come over HTTPS from the
// stand-in hub inside this test's own network namespace.

#include <gtest/gtest.h>

#include <memory>

#include "e2e/desktop.h"
#include "e2e/model_hub.h"
#include "e2e/webdriver.h"

namespace tovra::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The hub sends zeros, so the checks below compare sizes, never contents.
constexpr std::uint64_t tiny_en_size = 77704715;
constexpr std::uint64_t vocab_size = 93939;

// Downloads through the page's bridge, listening to the progress event
// first: {"error": message or null, "events": [payloads]}.
json download(WebDriver& driver, const std::string& url, const fs::path& target, const std::string& event) {
    // WebDriver appends done as the last argument and the script ends when it is called. The
    // command is invoked only once listen has resolved, so that no early event is missed. Success
    // becomes null and a rejection its text, so both outcomes reach done by the same path, after
    // the listener is removed.
    return driver.execute_async(R"(
        const [url, filePath, eventId, done] = arguments;
        const ipc = window.__TOVRA_IPC__;
        const events = [];
        ipc.listen(eventId, (e) => events.push(e.payload)).then((unlisten) =>
            ipc.invoke('download_model_file', { url, filePath, eventId })
                .then(() => null, (error) => String(error))
                .then((error) => unlisten().then(() => done({ error, events }))));)",
                                json::array({url, target.string(), event}));
}

std::vector<fs::path> partial_files(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ignored;
    // With an error code in place of exceptions, a folder that does not exist yields an empty
    // list.
    for (const auto& entry : fs::recursive_directory_iterator(folder, ignored))
        if (entry.path().extension() == ".part") found.push_back(entry.path());
    return found;
}

TEST(ModelDownload, CatalogueFilesArriveOverHttpsWithProgress) {
    const std::string tiny_en = catalogue_address({"whisper", "tiny.en"});
    const std::string vocab = catalogue_address({"parakeet", "parakeet-tdt-0.6b-v3-int8", "vocab.txt"});
    // Opened before the desktop and the driver, so that their processes start inside the hub's
    // namespaces. As a local declared first it is also destroyed last, after both have gone.
    auto hub = ModelHub::open({{tiny_en, tiny_en_size}, {vocab, vocab_size}});
    ASSERT_TRUE(hub) << hub.error();

    Desktop desktop;
    WebDriver driver(desktop, app_binary());
    const fs::path models = desktop.data_dir() / "models";
    ASSERT_TRUE(eventually(
        [&] { return driver.execute("return !!window.__TOVRA_IPC__ && document.readyState === 'complete';") == true; },
        std::chrono::seconds(60)));

    const fs::path whisper_file = models / "whisper" / "ggml-tiny.en.bin";
    const json whisper = download(driver, tiny_en, whisper_file, "download-progress-e2etiny");
    ASSERT_TRUE(whisper["error"].is_null()) << whisper;
    EXPECT_EQ(fs::file_size(whisper_file), tiny_en_size);
    const json& events = whisper["events"];
    // Stops the test here if no event came, since back() below needs at least one.
    ASSERT_FALSE(events.empty());
    std::uint64_t last_progress = 0;
    for (const json& event : events) {
        EXPECT_EQ(event["total_bytes"], tiny_en_size);
        // Progress may repeat a value but not fall: 0, 40, 40, 100 passes and 40, 39 fails.
        EXPECT_GE(event["progress"].get<std::uint64_t>(), last_progress);
        last_progress = event["progress"].get<std::uint64_t>();
    }
    EXPECT_EQ(events.back()["progress"], 100);
    EXPECT_EQ(events.back()["downloaded_bytes"], tiny_en_size);

    // A Parakeet file from its release, into the model's folder.
    const fs::path vocab_file = models / "parakeet" / "parakeet-tdt-0.6b-v3-int8" / "vocab.txt";
    const json parakeet = download(driver, vocab, vocab_file, "download-progress-e2evocab");
    ASSERT_TRUE(parakeet["error"].is_null()) << parakeet;
    EXPECT_EQ(fs::file_size(vocab_file), vocab_size);

    // An address the hub does not have: nothing is left behind.
    const fs::path missing_file = models / "whisper" / "ggml-base.bin";
    // This address is in the catalogue but was not given to the hub, which therefore answers 404.
    const json missing = download(driver, catalogue_address({"whisper", "base"}), missing_file,
                                  "download-progress-e2emissing");
    EXPECT_EQ(missing["error"], "Download failed with status: 404 Not Found");
    EXPECT_EQ(missing["events"], json::array());
    EXPECT_FALSE(fs::exists(missing_file));

    EXPECT_TRUE(partial_files(models).empty());
    // Two served files and the refused one, which the hub records in its error handler.
    EXPECT_EQ((*hub)->requests().size(), 3u);
    const json check = driver.invoke("check_local_model_file",
                                     {{"filePath", whisper_file.string()}, {"expectedSizeBytes", tiny_en_size}});
    // The inner parentheses keep the preprocessor from splitting the braced list at its commas.
    EXPECT_EQ(check["value"], (json{{"exists", true}, {"sizeBytes", tiny_en_size}, {"isValid", true}}));
}

}  // namespace
}  // namespace tovra::e2e
