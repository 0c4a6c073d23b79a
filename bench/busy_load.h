#pragma once
// The benchmarks' own CPU load: one busy process per core, started before the
// timed runs and stopped after them (or killed with the benchmark).

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <format>
#include <string>
#include <thread>
#include <vector>

namespace tovra::bench {

enum class Load { Quiet, BusyCores };

class BusyProcesses {
public:
    explicit BusyProcesses(Load load) {
        if (load == Load::Quiet) return;
        const pid_t parent = getpid();
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (getppid() != parent) _exit(0);
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            if (pid > 0) children_.push_back(pid);
        }
        // Let the scheduler spread them over the cores.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    BusyProcesses(const BusyProcesses&) = delete;
    BusyProcesses& operator=(const BusyProcesses&) = delete;
    ~BusyProcesses() {
        for (const pid_t pid : children_) kill(pid, SIGKILL);
        for (const pid_t pid : children_) waitpid(pid, nullptr, 0);
    }
    // The load and the machine's load averages, to quote with the figures.
    std::string label() const {
        double averages[3] = {};
        const std::string load = children_.empty() ? "quiet" : std::format("{} busy processes", children_.size());
        if (getloadavg(averages, 3) != 3) return load;
        return std::format("{}; load average {:.2f} {:.2f} {:.2f}", load, averages[0], averages[1], averages[2]);
    }

private:
    std::vector<pid_t> children_;
};

}  // namespace tovra::bench
