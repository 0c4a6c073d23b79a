// Model downloads: the native download command against curl's own command
// line, side by side, fetching the same sparse file from an HTTP server on
// 127.0.0.1 inside this process. Both write into the same temporary folder
// on disk; the native download also forces the file to the disk before it
// renames it into place, which is part of what it costs.
//
// Arguments: file size in MB, and busy processes on every core (1) or not
// (0) while it runs; for curl also whether the file is then synced.
// Counters: bytes_per_second, events_per_s (progress events the native
// download sends per second of download), rss_growth_kib (how far the
// peak resident memory of this process rose above what it was before the
// download; it must not grow with the file) and, for curl, its process's
// peak resident memory (rss_peak_kib) and processor time per download
// (curl_cpu_ms; the CPU column shows this process only, which for curl is
// just the server).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <format>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "services/model_download.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMB = 1'000'000;

// A folder of sparse files and the server that sends them, one per size.
class Mirror {
public:
    Mirror() {
        char pattern[] = "/var/tmp/tovra-download-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) std::abort();
        folder_ = pattern;
        fs::create_directories(folder_ / "models");
        server_.Get(R"(/(\d+)\.bin)", [this](const httplib::Request& request, httplib::Response& response) {
            const fs::path file = source(std::stoull(request.matches[1].str()));
            const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                response.status = 404;
                return;
            }
            response.set_content_provider(
                fs::file_size(file), "application/octet-stream",
                [fd](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    static thread_local std::vector<char> buffer(1 << 20);
                    const ssize_t got = ::pread(fd, buffer.data(), std::min(length, buffer.size()), off_t(offset));
                    return got > 0 && sink.write(buffer.data(), std::size_t(got));
                },
                [fd](bool) { ::close(fd); });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        server_.wait_until_ready();
    }
    ~Mirror() {
        server_.stop();
        thread_.join();
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // The file of this many MB, made sparse on first use.
    fs::path source(std::uint64_t mb) {
        const fs::path file = folder_ / (std::to_string(mb) + ".src");
        if (!fs::exists(file)) {
            std::ofstream(file).close();
            fs::resize_file(file, mb * kMB);
        }
        return file;
    }
    std::string url(std::uint64_t mb) { return std::format("http://127.0.0.1:{}/{}.bin", port_, mb); }
    fs::path models() const { return folder_ / "models"; }

private:
    fs::path folder_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

Mirror& mirror() {
    static Mirror instance;
    return instance;
}

// One spinning process per core while it lives.
class Contention {
public:
    explicit Contention(bool on) {
        if (!on) return;
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                for (volatile unsigned long n = 0;; n = n + 1) {
                }
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Contention() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }

private:
    std::vector<pid_t> pids_;
};

long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::stol(line.substr(std::string_view(field).size()));
    return 0;
}

// Forgets the peak resident memory so far, so the next one is this run's.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_NativeDownload(benchmark::State& state) {
    const auto mb = std::uint64_t(state.range(0));
    Mirror& hub = mirror();
    hub.source(mb);
    const fs::path target = hub.models() / "native.bin";
    const Contention busy(state.range(1) != 0);
    std::uint64_t events = 0;
    double seconds = 0;
    long growth = 0;
    for (auto _ : state) {
        const long before = status_kib("VmRSS:");
        reset_peak_rss();
        const auto start = Clock::now();
        const auto done = tovra::services::download_model_file(
            hub.url(mb), target.string(), "bench-progress",
            [&](std::string_view, const tovra::services::DownloadProgress&) { ++events; },
            tovra::services::DownloadOptions{.models_dir = hub.models()});
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        growth = std::max(growth, status_kib("VmHWM:") - before);
        if (!done) {
            state.SkipWithError(done.error());
            break;
        }
        fs::remove(target);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * mb * kMB));
    state.counters["events_per_s"] = double(events) / seconds;
    state.counters["rss_growth_kib"] = double(growth);
}

// Argument 2: whether the file is then forced to the disk (`curl && sync
// FILE`), the promise the native download keeps before it names a model.
void BM_CurlCommandLine(benchmark::State& state) {
    const bool then_sync = state.range(2) != 0;
    const auto mb = std::uint64_t(state.range(0));
    Mirror& hub = mirror();
    hub.source(mb);
    const std::string target = (hub.models() / "curl.bin").string();
    const std::string url = hub.url(mb);
    const Contention busy(state.range(1) != 0);
    long peak = 0;
    double cpu_seconds = 0;
    for (auto _ : state) {
        std::vector<std::string> argv = {"curl", "--silent", "--show-error", "--fail", "--output", target, url};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        pid_t pid = -1;
        if (::posix_spawnp(&pid, "curl", nullptr, nullptr, args.data(), environ) != 0) {
            state.SkipWithError("curl cannot be started: is it installed?");
            break;
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        peak = std::max(peak, usage.ru_maxrss);
        cpu_seconds += double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        if (then_sync) {
            const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::fsync(fd) != 0) {
                state.SkipWithError("the downloaded file cannot be forced to the disk");
                if (fd >= 0) ::close(fd);
                break;
            }
            ::close(fd);
        }
        fs::remove(target);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * mb * kMB));
    state.counters["rss_peak_kib"] = double(peak);
    state.counters["curl_cpu_ms"] = 1000 * cpu_seconds / double(state.iterations());
}

// Side by side: each case runs natively, then with curl (as it is, then
// followed by a sync of the file), before the next.
[[maybe_unused]] const bool registered = [] {
    const auto add = [](const char* name, auto body, std::vector<std::int64_t> args,
                        std::vector<std::string> names) {
        benchmark::RegisterBenchmark(name, body)
            ->Args(args)
            ->ArgNames(names)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    };
    for (const int busy : {0, 1})
        for (const int mb : {100, 500}) {
            add("NativeDownload", &BM_NativeDownload, {mb, busy}, {"mb", "busy"});
            for (const int sync : {0, 1})
                add("CurlCommandLine", &BM_CurlCommandLine, {mb, busy, sync}, {"mb", "busy", "sync"});
        }
    return true;
}();

}  // namespace
