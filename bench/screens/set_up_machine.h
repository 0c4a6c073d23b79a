#pragma once
// What both screen benchmarks start from: a private desktop (Xvfb, session
// bus, fresh folders) with its own audio server, on which the application
// has been set up (a model chosen, a recordings folder with a few captures).

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/desktop.h"
#include "e2e/webdriver.h"
#include "fixtures/pulse_server.h"

namespace tovra::bench {

class SetUpMachine {
public:
    // The audio server comes first: the application looks for input devices
    // on the server PULSE_SERVER names.
    static std::expected<std::unique_ptr<SetUpMachine>, std::string> create();

    const e2e::Desktop& desktop() const { return *desktop_; }
    nlohmann::json device_config() const;

    // Launches the application through a new WebDriver session and lands on
    // home with the set-up values stored (the next launches find them).
    std::expected<std::unique_ptr<e2e::WebDriver>, std::string> launch_configured() const;

    // The one process of the application on this desktop.
    std::expected<pid_t, std::string> application_pid() const;

private:
    SetUpMachine() = default;

    std::unique_ptr<fixtures::PulseServer> pulse_;
    std::unique_ptr<e2e::Desktop> desktop_;
    std::filesystem::path recordings_;
};

// A page's clock read as wall-clock milliseconds since the epoch.
inline constexpr const char* page_now = "performance.timeOrigin + performance.now()";

// When the process started, in wall-clock milliseconds since the epoch (the
// kernel counts in clock ticks since boot: 10 ms here).
std::expected<double, std::string> process_start_ms(pid_t pid);

struct Summary {
    double median = 0;
    double min = 0;
    double max = 0;
};
Summary summarize(std::vector<double> values);

// The machine's load averages, as uptime shows them.
std::string load_average();

}  // namespace tovra::bench
