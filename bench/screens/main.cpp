// The screen benchmarks: the whole application under a private X display,
// driven through WebKitWebDriver. Run by hand (scripts/bench screens).
//
//   tovra_screen_bench [start|overlay|idle|all] [--starts N] [--transitions N] [--seconds N] [--compare PROGRAM]

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <print>
#include <string>
#include <string_view>

#include "bench/screens/idle_cpu.h"
#include "bench/screens/overlay_latency.h"
#include "bench/screens/set_up_machine.h"
#include "bench/screens/start_to_home.h"

namespace {

// The numbers in parentheses are the defaults and must be kept equal to the initial values in
// main.
constexpr const char* usage =
    "usage: tovra_screen_bench [start|overlay|idle|all] [--starts N] [--transitions N] [--seconds N]\n"
    "                          [--compare PROGRAM]\n"
    "  start    process start -> home screen interactive, over N cold starts (10);\n"
    "           with --compare, PROGRAM (another build's tovra) starts in turns with this one\n"
    "  overlay  dictation state announcement -> overlay DOM, over N transitions (50)\n"
    "  idle     CPU per second of the application's processes idle on home, over N seconds (60)\n"
    "           per state, beside a static page in a bare WebKitGTK window\n";

// Accepts a whole positive number only: "10x" stops before the end, "0" and "-3" fail the last
// test, and a value too large for int gives an error. count may have been changed even when this
// returns false, so the caller must not go on with it.
bool parse_count(std::string_view text, int& count) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size() && count > 0;
}

}  // namespace

// Exits with 0 on success or a request for help, 1 when a benchmark fails and 2 for wrong
// arguments.
int main(int argc, char** argv) {
    std::string_view which = "all";
    int starts = 10;
    int transitions = 50;
    int seconds = 60;
    std::optional<std::filesystem::path> compare;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option given last, without its value, fails this test and ends in the usage text
        // below.
        if ((arg == "--starts" || arg == "--transitions" || arg == "--seconds") && i + 1 < argc) {
            int& count = arg == "--starts" ? starts : arg == "--transitions" ? transitions : seconds;
            if (!parse_count(argv[++i], count)) {
                std::print(stderr, "{}", usage);
                return 2;
            }
        } else if (arg == "--compare" && i + 1 < argc) {
            // Made absolute at once, so the path doesn't depend on the directory it is later
            // started from.
            compare = std::filesystem::absolute(argv[++i]);
        } else if (arg == "start" || arg == "overlay" || arg == "idle" || arg == "all") {
            // If several are named, the last one counts.
            which = arg;
        } else {
            std::print(stderr, "{}", usage);
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }

    using namespace tovra::bench;
    std::println("before: {}", load_average());
    const auto run = [](auto benchmark, int count) {
        // A machine of its own each: the overlay's run must not find the
        // start benchmark's state.
        auto machine = SetUpMachine::create();
        // The type is spelled out because both returns of the lambda must deduce to the same one.
        if (!machine) return std::expected<void, std::string>(std::unexpected(machine.error()));
        return benchmark(**machine, count);
    };
    // Starts out as success, so a benchmark that wasn't chosen doesn't hold up the next, while a
    // failed one stops those after it.
    std::expected<void, std::string> done;
    if (which == "start" || which == "all")
        done = run([&](SetUpMachine& machine, int count) { return run_start_to_home(machine, count, compare); }, starts);
    if (done && (which == "overlay" || which == "all")) done = run(run_overlay_latency, transitions);
    if (done && (which == "idle" || which == "all")) done = run(run_idle_cpu, seconds);
    // Printed after a failure too, so the load can be compared with the one before the run.
    std::println("after:  {}", load_average());
    if (!done) {
        std::println(stderr, "failed: {}", done.error());
        return 1;
    }
    return 0;
}
