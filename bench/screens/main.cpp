// The screen benchmarks: the whole application under a private X display,
// driven through WebKitWebDriver. Run by hand (scripts/bench screens).
//
//   tovra_screen_bench [start|overlay|all] [--starts N] [--transitions N] [--compare PROGRAM]

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <print>
#include <string>
#include <string_view>

#include "bench/screens/overlay_latency.h"
#include "bench/screens/set_up_machine.h"
#include "bench/screens/start_to_home.h"

namespace {

constexpr const char* usage =
    "usage: tovra_screen_bench [start|overlay|all] [--starts N] [--transitions N] [--compare PROGRAM]\n"
    "  start    process start -> home screen interactive, over N cold starts (10);\n"
    "           with --compare, PROGRAM (another build's tovra) starts in turns with this one\n"
    "  overlay  dictation state announcement -> overlay DOM, over N transitions (50)\n";

bool parse_count(std::string_view text, int& count) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    return error == std::errc() && end == text.data() + text.size() && count > 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view which = "all";
    int starts = 10;
    int transitions = 50;
    std::optional<std::filesystem::path> compare;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--starts" || arg == "--transitions") && i + 1 < argc) {
            if (!parse_count(argv[++i], arg == "--starts" ? starts : transitions)) {
                std::print(stderr, "{}", usage);
                return 2;
            }
        } else if (arg == "--compare" && i + 1 < argc) {
            compare = std::filesystem::absolute(argv[++i]);
        } else if (arg == "start" || arg == "overlay" || arg == "all") {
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
        if (!machine) return std::expected<void, std::string>(std::unexpected(machine.error()));
        return benchmark(**machine, count);
    };
    std::expected<void, std::string> done;
    if (which != "overlay")
        done = run([&](SetUpMachine& machine, int count) { return run_start_to_home(machine, count, compare); }, starts);
    if (done && which != "start") done = run(run_overlay_latency, transitions);
    std::println("after:  {}", load_average());
    if (!done) {
        std::println(stderr, "failed: {}", done.error());
        return 1;
    }
    return 0;
}
