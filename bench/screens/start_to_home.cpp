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
    double paint = 0;       // the first contentful paint
};

// The mark and the page's own milestones, in wall-clock milliseconds; null
// until home has set the mark and the page has painted.
constexpr const char* milestones = R"(
    const mark = performance.getEntriesByName('tovra:home-interactive')[0];
    const paint = performance.getEntriesByName('first-contentful-paint')[0];
    if (!mark || !paint || location.pathname !== '/') return null;
    const navigation = performance.getEntriesByType('navigation')[0];
    return {
        origin: performance.timeOrigin,
        document: navigation ? navigation.domContentLoadedEventEnd : null,
        interactive: mark.startTime,
        paint: paint.startTime,
    };)";

std::expected<Start, std::string> start_once(const SetUpMachine& machine, const std::filesystem::path& program) {
    std::unique_ptr<e2e::WebDriver> driver;
    try {
        driver = std::make_unique<e2e::WebDriver>(machine.desktop(), program);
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
        .paint = origin + seen["paint"].get<double>() - *started,
    };
    if (const auto quit = e2e::quit_application(driver, machine.desktop()); !quit)
        return std::unexpected(quit.message());
    return start;
}

void print_summary(const char* what, const std::vector<double>& values) {
    const Summary summary = summarize(values);
    std::println("  {:<34} median {:7.1f}  min {:7.1f}  max {:7.1f}", what, summary.median, summary.min, summary.max);
}

struct Series {
    std::vector<double> navigation, document, interactive, paint;
};

void print_series(const Series& series) {
    print_summary("main page's navigation start", series.navigation);
    print_summary("document parsed (DOMContentLoaded)", series.document);
    print_summary("first contentful paint", series.paint);
    print_summary("home interactive (goal < 1000)", series.interactive);
    // The page's own part, free of the native start's spread.
    std::vector<double> page;
    for (std::size_t i = 0; i < series.interactive.size(); ++i)
        page.push_back(series.interactive[i] - series.navigation[i]);
    print_summary("navigation start -> interactive", page);
}

}  // namespace

std::expected<void, std::string> run_start_to_home(SetUpMachine& machine, int starts,
                                                   const std::optional<std::filesystem::path>& compare) {
    // The first launch stores the set-up; each start after it is a new
    // process that finds the machine set up.
    {
        auto driver = machine.launch_configured();
        if (!driver) return std::unexpected(driver.error());
        if (const auto quit = e2e::quit_application(*driver, machine.desktop()); !quit)
            return std::unexpected(quit.message());
    }
    // With another build to compare, the two start in turns on the same
    // machine, so that the load of the moment weighs on both alike.
    struct Program {
        std::filesystem::path path;
        const char* name;
        Series series;
    };
    std::vector<Program> programs;
    if (compare) programs.push_back({*compare, "other", {}});
    programs.push_back({e2e::app_binary(), "built", {}});
    std::println("process start -> home interactive, {} cold starts{} (ms from the process's start):", starts,
                 compare ? " of each program, in turns" : "");
    if (compare) std::println("  other: {}\n  built: {}", compare->string(), e2e::app_binary().string());
    for (int i = 1; i <= starts; ++i) {
        for (std::size_t k = 0; k < programs.size(); ++k) {
            // Which goes first alternates, so neither always follows the other.
            Program& program = programs[(k + static_cast<std::size_t>(i)) % programs.size()];
            const auto start = start_once(machine, program.path);
            if (!start) return std::unexpected(std::format("start {} ({}): {}", i, program.name, start.error()));
            std::println("  start {:2} {}: navigation {:7.1f}  document {:7.1f}  paint {:7.1f}  interactive {:7.1f}",
                         i, program.name, start->navigation, start->document, start->paint, start->interactive);
            program.series.navigation.push_back(start->navigation);
            program.series.document.push_back(start->document);
            program.series.paint.push_back(start->paint);
            program.series.interactive.push_back(start->interactive);
        }
    }
    for (const Program& program : programs) {
        if (compare) std::println(" {}:", program.name);
        print_series(program.series);
    }
    return {};
}

}  // namespace tovra::bench
