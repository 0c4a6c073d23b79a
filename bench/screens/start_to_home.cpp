#include "bench/screens/start_to_home.h"

#include <chrono>
#include <format>
#include <print>
#include <vector>

#include "e2e/configured_start.h"

namespace tovra::bench {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Milliseconds from the process's start.
struct Start {
    double navigation = 0;  // the main page's navigation start (its time origin)
    double document = 0;    // its document parsed and run (DOMContentLoaded ended)
    double interactive = 0; // the home screen's mark
};

// The mark and the page's own milestones, in wall-clock milliseconds; null
// until home has set the mark.
constexpr const char* milestones = R"(
    const mark = performance.getEntriesByName('tovra:home-interactive')[0];
    if (!mark || location.pathname !== '/') return null;
    const navigation = performance.getEntriesByType('navigation')[0];
    return {
        origin: performance.timeOrigin,
        document: navigation ? navigation.domContentLoadedEventEnd : null,
        interactive: mark.startTime,
    };)";

std::expected<Start, std::string> start_once(const SetUpMachine& machine) {
    std::unique_ptr<e2e::WebDriver> driver;
    try {
        driver = std::make_unique<e2e::WebDriver>(machine.desktop(), e2e::app_binary());
    } catch (const std::exception& error) {
        return std::unexpected(std::string("no WebDriver session: ") + error.what());
    }
    // The process is read while it runs.
    const auto pid = machine.application_pid();
    if (!pid) return std::unexpected(pid.error());
    const auto started = process_start_ms(*pid);
    if (!started) return std::unexpected(started.error());

    json seen;
    const bool home = e2e::eventually(
        [&] {
            if (!driver->switch_to_label("main")) return false;
            seen = driver->read(milestones);
            return seen.is_object();
        },
        60s);
    if (!home) return std::unexpected("home did not set its mark: " + driver->text_of("body"));
    const double origin = seen["origin"].get<double>();
    Start start{
        .navigation = origin - *started,
        .document = seen["document"].is_number() ? origin + seen["document"].get<double>() - *started : 0,
        .interactive = origin + seen["interactive"].get<double>() - *started,
    };
    if (const auto quit = e2e::quit_application(driver, machine.desktop()); !quit)
        return std::unexpected(quit.message());
    return start;
}

void print_summary(const char* what, const std::vector<double>& values) {
    const Summary summary = summarize(values);
    std::println("  {:<34} median {:7.1f}  min {:7.1f}  max {:7.1f}", what, summary.median, summary.min, summary.max);
}

}  // namespace

std::expected<void, std::string> run_start_to_home(SetUpMachine& machine, int starts) {
    // The first launch stores the set-up; each start after it is a new
    // process that finds the machine set up.
    {
        auto driver = machine.launch_configured();
        if (!driver) return std::unexpected(driver.error());
        if (const auto quit = e2e::quit_application(*driver, machine.desktop()); !quit)
            return std::unexpected(quit.message());
    }
    std::println("process start -> home interactive, {} cold starts (ms from the process's start):", starts);
    std::vector<double> navigation, document, interactive;
    for (int i = 1; i <= starts; ++i) {
        const auto start = start_once(machine);
        if (!start) return std::unexpected(std::format("start {}: {}", i, start.error()));
        std::println("  start {:2}: navigation {:7.1f}  document {:7.1f}  interactive {:7.1f}", i, start->navigation,
                     start->document, start->interactive);
        navigation.push_back(start->navigation);
        document.push_back(start->document);
        interactive.push_back(start->interactive);
    }
    print_summary("main page's navigation start", navigation);
    print_summary("document parsed (DOMContentLoaded)", document);
    print_summary("home interactive (goal < 1000)", interactive);
    return {};
}

}  // namespace tovra::bench
