/*
 * Prepares the desktop, audio server and recordings folder the benchmarks run on, launches the
 * configured application there, and supplies the helpers that date a process's start and sum up
 * the measured values. create() fills the members that the launching and process lookup depend on.
 * Exceptions from the desktop's and the driver's constructors are turned into error strings, so
 * callers handle them like the other failures.
 */
#include "bench/screens/set_up_machine.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <format>
#include <fstream>
#include <sstream>

#include "e2e/configured_start.h"

namespace tovra::bench {
namespace {

namespace fs = std::filesystem;

// A used machine's history: the home screen loads these at its start.
constexpr int capture_count = 12;

void write_captures(const fs::path& folder) {
    for (int i = 0; i < capture_count; ++i) {
        // Ids and timestamps both advance by a minute per capture, from 09:00 to 09:11. The index
        // is the minute itself, so capture_count must not exceed 60.
        const std::string id = std::format("native-{}", 1767605400000LL + i * 60'000LL);
        e2e::write_pipeline_capture(folder, id, std::format("2026-01-05T09:{:02}:00+00:00", i),
                                    std::format("Capture number {}.", i));
    }
}

double ms_of(const timespec& at) { return static_cast<double>(at.tv_sec) * 1e3 + static_cast<double>(at.tv_nsec) / 1e6; }

}  // namespace

std::expected<std::unique_ptr<SetUpMachine>, std::string> SetUpMachine::create() {
    // The constructor is private, which std::make_unique could not reach.
    std::unique_ptr<SetUpMachine> machine(new SetUpMachine());
    auto pulse = fixtures::PulseServer::start();
    if (!pulse) return std::unexpected("no audio server: " + pulse.error());
    machine->pulse_ = std::move(*pulse);
    try {
        machine->desktop_ = std::make_unique<e2e::Desktop>();
    } catch (const std::exception& error) {
        return std::unexpected(std::string("no desktop: ") + error.what());
    }
    machine->recordings_ = machine->desktop_->data_dir() / "recordings";
    fs::create_directories(machine->recordings_);
    // This replaces the folder's mode, leaving group and others without access.
    fs::permissions(machine->recordings_, fs::perms::owner_all);
    write_captures(machine->recordings_);
    return machine;
}

nlohmann::json SetUpMachine::device_config() const {
    return e2e::set_up_device_config(TOVRA_PARAKEET_HELLO_MODEL, recordings_);
}

std::expected<std::unique_ptr<e2e::WebDriver>, std::string> SetUpMachine::launch_configured() const {
    std::unique_ptr<e2e::WebDriver> driver;
    try {
        driver = std::make_unique<e2e::WebDriver>(*desktop_, e2e::app_binary());
    } catch (const std::exception& error) {
        return std::unexpected(std::string("no WebDriver session: ") + error.what());
    }
    // The driver's own output is added, since the message alone may not tell why the start failed.
    if (const auto started = e2e::start_configured(*driver, device_config()); !started)
        return std::unexpected(std::string(started.message()) + "\n" + desktop_->read_output("webdriver"));
    return driver;
}

std::expected<pid_t, std::string> SetUpMachine::application_pid() const {
    const std::string program = e2e::app_binary().filename().string();
    const auto found = desktop_->processes_named([&](const std::string& name) { return name == program; });
    // None and several are both errors: with two instances running, the start time could be read
    // from the wrong one.
    if (found.size() != 1) return std::unexpected(std::format("{} processes of the application", found.size()));
    return found.front();
}

std::expected<double, std::string> process_start_ms(pid_t pid) {
    std::ifstream in(std::format("/proc/{}/stat", pid));
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are plain.
    const auto name_end = stat.rfind(')');
    // A file that could not be opened leaves the string empty, so this also catches a process that
    // has ended.
    if (name_end == std::string::npos) return std::unexpected(std::format("no process {}", pid));
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // The state is field 3, the start time field 22.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    if (!fields) return std::unexpected(std::format("unreadable /proc/{}/stat", pid));
    const double ticks = std::stod(field);
    timespec real{};
    timespec boot{};
    ::clock_gettime(CLOCK_REALTIME, &real);
    ::clock_gettime(CLOCK_BOOTTIME, &boot);
    // Wall clock minus time since boot gives the moment of boot, to which the start ticks are
    // added. With the clocks at 1,000,000 and 200,000 ms and 15,000 ticks at 100 per second, the
    // result is 800,000 + 150,000 = 950,000. CLOCK_BOOTTIME includes time spent suspended, which
    // CLOCK_MONOTONIC would miss.
    return ms_of(real) - ms_of(boot) + ticks * 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Takes a copy to sort, so the caller's order is kept. The values 4, 1, 3, 2 have the median 2.5,
// the mean of the middle two; no values give all zeros.
Summary summarize(std::vector<double> values) {
    if (values.empty()) return {};
    std::ranges::sort(values);
    const std::size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {.median = median, .min = values.front(), .max = values.back()};
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return std::format("load average: {}, {}, {} ({} cores)", one, five, fifteen, ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace tovra::bench
