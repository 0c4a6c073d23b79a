/*
 * Moves the real application between the states the end-to-end tests need, by running scripts in
 * its main page. On the way in, settings go into the page's localStorage and the page is loaded
 * again until its home heading shows. On the way out, the application is told to exit through its
 * own IPC, and the desktop is then searched for processes that stayed. The small helpers at the
 * end produce the capture files and the settings that such a start works with.
 */
#include "e2e/configured_start.h"

#include <signal.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

#include "e2e/desktop.h"

namespace tovra::e2e {

using nlohmann::json;

::testing::AssertionResult start_configured(WebDriver& driver, const json& device_config) {
    // No script can run before the window labelled "main" can be selected, hence the long limit
    // for a cold start.
    if (!eventually([&] { return driver.switch_to_label("main"); }, std::chrono::seconds(60)))
        return ::testing::AssertionFailure() << "no main page";
    // Each value is stored as JSON text, so a string keeps its quotes in storage. The flag lives
    // on the window object, which a page load replaces, so its absence later proves that a new
    // page answers.
    driver.execute(R"(
        for (const [key, value] of Object.entries(arguments[0]))
            localStorage.setItem('tovra.device.' + key, JSON.stringify(value));
        localStorage.setItem('tovra.setup.completedAt', '2026-01-01T00:00:00.000Z');
        window.__replaced = true;
        window.location.replace('/');)",
                   json::array({device_config}));
    // The old page answers until the new one has replaced it. A first
    // launch's own move to the set-up screen may land after that reload:
    // then "/" is loaded once more.
    const bool loaded = eventually(
        [&] {
            // A poll sees one of three cases: the old page (flag set), a new page on another path,
            // which is flagged and sent to "/" again, or a new page at "/", which counts once its
            // heading exists.
            try {
                return driver.execute(R"(
                    if (window.__replaced) return false;
                    if (location.pathname !== '/') {
                        window.__replaced = true;
                        window.location.replace('/');
                        return false;
                    }
                    return document.querySelector('#home h1') !== null;)") == true;
            } catch (const std::runtime_error&) {
                return false;  // between two pages
            }
        },
        std::chrono::seconds(60));
    if (!loaded) {
        json page;
        // This script can throw as well, and then the error text takes the place of the page's
        // state in the failure message.
        try {
            page = driver.execute("return [location.href, !!window.__replaced, document.body ? document.body.innerText : null];");
        } catch (const std::runtime_error& error) {
            page = error.what();
        }
        return ::testing::AssertionFailure() << "the main page did not load again at /: " << page;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult quit_application(std::unique_ptr<WebDriver>& driver, const Desktop& desktop,
                                            const std::string& script, json args) {
    // The script's text stands directly in front of the exit call, so it must end its own last
    // statement and must not return, or the exit is never requested.
    driver->read(script + "window.__TOVRA_IPC__.invoke('plugin:process|exit', { code: 0 }); return true;",
                 std::move(args));
    if (!eventually([&] { return !desktop.application_running(); }))
        return ::testing::AssertionFailure() << "the application did not end";
    driver.reset();
    // The driver's program also begins with "WebKit", so it is excluded by its full name.
    const auto left = desktop.processes_named(
        [](const std::string& name) { return name.starts_with("WebKit") && name != "WebKitWebDriver"; });
    // The kill comes before the verdict, so even a failed result has signalled every process
    // found.
    for (const pid_t pid : left) ::kill(pid, SIGKILL);
    if (!left.empty()) return ::testing::AssertionFailure() << left.size() << " web processes outlived the application";
    return ::testing::AssertionSuccess();
}

// The folder must exist already, since the streams create files only. Each stream is a temporary
// that closes at the end of its statement, so the audio is complete before the note appears.
void write_pipeline_capture(const std::filesystem::path& folder, const std::string& id, const std::string& at,
                            const std::string& words) {
    std::ofstream(folder / (id + ".wav"), std::ios::binary) << "RIFF";
    std::ofstream(folder / (id + ".md"), std::ios::binary)
        << "---\nid: " << id << "\ntitle: ''\nrecordedAt: '" << at << "'\nupdatedAt: '" << at
        << "'\ntranscriptionStatus: DONE\n---\n" << words << "\n";
}

// The keys carry no "tovra.device." prefix, because start_configured adds it when it stores them.
json set_up_device_config(const std::filesystem::path& model, const std::filesystem::path& recordings) {
    return {{"transcription.parakeet.modelPath", model.string()},
            {"recording.native.outputFolder", recordings.string()}};
}

}  // namespace tovra::e2e
