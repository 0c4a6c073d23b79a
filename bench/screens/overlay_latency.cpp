/*
 * Drives the application back and forth between recording and idle and measures how soon the
 * overlay's text follows each command. A recorder goes into the overlay page and then the main
 * page, the commands are sent from the main page, and both logs are read only once the last
 * transition is over. While commands are being sent, the main page's log also serves as the signal
 * that the current one took effect. The logged entries are then matched to commands by time, and
 * the first failure ends the run without a summary.
 */
#include "bench/screens/overlay_latency.h"

#include <chrono>
#include <format>
#include <limits>
#include <optional>
#include <print>
#include <thread>
#include <vector>

namespace tovra::bench {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The recorder logs this one as "announced" in both pages, and the one below as "status" in the
// overlay only.
constexpr const char* state_event = "tovra://dictation_state";
constexpr const char* runtime_event = "dictation:state-changed";

// Each page keeps a log of what it heard and, in the overlay, of each new
// face, stamped with the page's clock.
std::string recorder_script(bool overlay) {
    // Doubled braces reach the page as single ones. The script answers true only once its
    // listeners are registered, so no command can be sent before the page hears events; a failed
    // registration answers with the error's text instead.
    return std::format(R"(
        const done = arguments[arguments.length - 1];
        const now = () => {0};
        const log = (window.__bench = []);
        const heard = (kind) => (event) => log.push({{ kind, status: event.payload.status, at: now() }});
        if ({1}) {{
            const face = () => document.querySelector('#overlay-text')?.textContent ?? '';
            let last = face();
            new MutationObserver(() => {{
                const shown = face();
                if (shown !== last) log.push({{ kind: 'face', face: (last = shown), at: now() }});
            }}).observe(document.body, {{ subtree: true, childList: true, characterData: true }});
        }}
        Promise.all([
            window.__TOVRA_IPC__.listen('{2}', heard('announced')),
            {1} ? window.__TOVRA_IPC__.listen('{3}', heard('status')) : null,
        ]).then(() => done(true), (error) => done(String(error)));)",
                       page_now, overlay ? "true" : "false", state_event, runtime_event);
}

// Calls a command from the main page; answers when it was called.
std::string trigger_script() {
    // The clock is read before the invoke, so latencies counted from it include the command's own
    // way to the native side. A rejected command comes back as a value with an error field.
    return std::format(R"(
        const done = arguments[arguments.length - 1];
        const at = {0};
        window.__TOVRA_IPC__.invoke(arguments[0], {{}}).then(
            () => done({{ at }}),
            (error) => done({{ at, error: String(error) }}));)",
                       page_now);
}

struct Transition {
    const char* command;
    const char* status;  // announced and set as the runtime status
    const char* face;    // the overlay's text then
};
constexpr Transition to_recording{"start_dictation", "Recording", "Listening..."};
constexpr Transition to_idle{"cancel_dictation", "Idle", ""};

// The first entry of the kind in [from, to) that passes.
template <class Pass>
std::optional<double> first(const json& log, const char* kind, double from, double to, Pass pass) {
    // Entries are pushed as they are heard, so the first match is also the earliest.
    for (const json& entry : log) {
        const double at = entry["at"].get<double>();
        if (entry["kind"] == kind && at >= from && at < to && pass(entry)) return at;
    }
    return std::nullopt;
}

struct Series {
    const char* what;
    std::vector<double> values;
};

}  // namespace

std::expected<void, std::string> run_overlay_latency(SetUpMachine& machine, int transitions) {
    auto launched = machine.launch_configured();
    if (!launched) return std::unexpected(launched.error());
    e2e::WebDriver& driver = **launched;
    // The alternation opens with start_dictation, so it has to begin from idle.
    const bool idle = e2e::eventually(
        [&] { return driver.read("return document.querySelector('#voice-button')?.dataset.state;") == "idle"; });
    if (!idle) return std::unexpected("home never became idle");
    // The main page comes last so that the driver stays on it: the commands and the log reads in
    // the loop below run there.
    for (const char* label : {"overlay", "main"}) {
        if (!driver.switch_to_label(label)) return std::unexpected(std::format("no {} page", label));
        if (const json ready = driver.execute_async(recorder_script(std::string(label) == "overlay")); ready != true)
            return std::unexpected(std::format("the {} page cannot listen: {}", label, ready.dump()));
    }

    // When each command was called, by the main page's clock.
    std::vector<double> called;
    for (int i = 0; i < transitions; ++i) {
        const Transition& next = i % 2 == 0 ? to_recording : to_idle;
        const json answer = driver.execute_async(trigger_script(), json::array({next.command}));
        if (answer.contains("error"))
            return std::unexpected(std::format("{}: {}", next.command, answer["error"].dump()));
        const double at = answer["at"].get<double>();
        // Only entries from this call onwards count. The third transition expects "Recording"
        // again, and the first one's entry is still in the log.
        const bool announced = e2e::eventually([&] {
            const json log = driver.read("return window.__bench;");
            return log.is_array() && first(log, "announced", at, std::numeric_limits<double>::infinity(),
                                           [&](const json& e) { return e["status"] == next.status; });
        });
        if (!announced) return std::unexpected(std::format("transition {}: no {} announced", i + 1, next.status));
        called.push_back(at);
        // Time for the overlay to follow, and for the window to show or hide,
        // before the next transition.
        std::this_thread::sleep_for(300ms);
    }
    // Each page has its own window.__bench, so this one is read before the driver switches away.
    const json main_log = driver.read("return window.__bench;");
    if (!driver.switch_to_label("overlay")) return std::unexpected("no overlay page");
    const json overlay_log = driver.read("return window.__bench;");

    Series announcement_to_face{"announcement -> overlay DOM", {}};
    Series command_to_face{"command -> overlay DOM", {}};
    Series command_to_main{"command -> announcement in main", {}};
    Series command_to_status{"command -> status event in overlay", {}};
    Series status_to_face{"status event -> overlay DOM", {}};
    // A page's clock may stand a little apart from the other's.
    constexpr double slack = 50;
    for (std::size_t i = 0; i < called.size(); ++i) {
        const Transition& next = i % 2 == 0 ? to_recording : to_idle;
        // Each transition owns the time from just before its command to just before the next. With
        // commands at 1000 and 1400, the first takes [950, 1350) and the second everything from
        // 1350 on; an overlay entry stamped 998 still counts for the first.
        const double from = called[i] - slack;
        const double to = i + 1 < called.size() ? called[i + 1] - slack : std::numeric_limits<double>::infinity();
        const auto is_status = [&](const json& e) { return e["status"] == next.status; };
        // The recorder reads a missing text element as an empty face, so going idle matches
        // whether the text is cleared or its element removed.
        const auto face = first(overlay_log, "face", from, to, [&](const json& e) { return e["face"] == next.face; });
        const auto announced = first(overlay_log, "announced", from, to, is_status);
        const auto status = first(overlay_log, "status", from, to, is_status);
        const auto in_main = first(main_log, "announced", from, to, is_status);
        // One missing entry fails the run, so the five series stay equally long.
        if (!face || !announced || !status || !in_main)
            return std::unexpected(std::format("transition {} to {}: face {}, announcement {}, status event {}, main {}",
                                               i + 1, next.status, face.has_value(), announced.has_value(),
                                               status.has_value(), in_main.has_value()));
        // With the command at 1000, the overlay's announcement at 1004, its status event at 1006
        // and the face at 1020, this gives 16, command to face 20 and status to face 14. This
        // series and the last use the overlay's clock alone; those from the command to the overlay
        // mix both pages' clocks and carry any offset between them.
        announcement_to_face.values.push_back(*face - *announced);
        command_to_face.values.push_back(*face - called[i]);
        command_to_main.values.push_back(*in_main - called[i]);
        command_to_status.values.push_back(*status - called[i]);
        status_to_face.values.push_back(*face - *status);
    }

    std::println("dictation state -> overlay DOM, {} transitions (ms; the pages' clocks count whole ms):", called.size());
    for (const Series* series :
         {&announcement_to_face, &command_to_face, &command_to_main, &command_to_status, &status_to_face}) {
        // Without any transitions the series are empty and the summary prints zeros.
        const Summary summary = summarize(series->values);
        std::println("  {:<36} median {:6.1f}  min {:6.1f}  max {:6.1f}", series->what, summary.median, summary.min,
                     summary.max);
    }
    return {};
}

}  // namespace tovra::bench
