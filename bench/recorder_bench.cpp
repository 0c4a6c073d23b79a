// What a warm but idle capture worker costs: CPU time per second of wall
// time and resident memory, at 16 kHz mono and 48 kHz stereo.
//
// Fake host: a thread stands in for the audio system and delivers 32 ms
// blocks in real time (the same block length the PortAudio host asks for);
// its callback work (copy and send) counts, as it would on the audio thread.
// Real host: PortAudio over ALSA's pulse plug-in, recording the monitor of a
// private PulseAudio server's null sink (skipped when the server cannot be
// started), measured once the stream has settled.
//
// Beside it, the programs a person could record the same source with:
// PulseAudio's own `parec` and ALSA's `arecord` through the pulse plug-in,
// same rate, channels and sample format, writing to /dev/null.
//
// Counters: cpu_ms_per_s (user + system time of the whole process per second
// of wall time, minus the benchmark thread, which only sleeps), rss_kib
// (resident memory while warm), rss_added_kib (what warming added) and
// start_cpu_ms (CPU time from opening the stream until it has settled, 3 s;
// a fresh source takes about 1.8 s to deliver its first samples).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>

#include "../tests/fixtures/pulse_server.h"
#include "platform/fake/fake_audio_host.h"
#include "platform/linux/portaudio_host.h"
#include "recorder/commands.h"

namespace {

using namespace std::chrono_literals;
using tovra::platform::AudioDevice;
using tovra::platform::AudioHost;
using tovra::platform::SampleFormat;
using tovra::platform::SupportedInputConfig;

constexpr auto kWindow = 1s;

double cpu_seconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    auto seconds = [](const timeval& time) { return double(time.tv_sec) + double(time.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    return 0;
}

// This process's CPU time without the benchmark thread, which only sleeps.
double own_cpu_seconds() { return cpu_seconds(RUSAGE_SELF) - cpu_seconds(RUSAGE_THREAD); }

// Sleeps through the measured windows and sets cpu_ms_per_s from what the
// counter (CPU seconds so far) advanced in them.
template <class CpuSeconds>
void measure_cpu(benchmark::State& state, CpuSeconds cpu_now) {
    double cpu_ms = 0;
    for (auto _ : state) {
        const double cpu_start = cpu_now();
        const auto wall_start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kWindow);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        cpu_ms += (cpu_now() - cpu_start) * 1000.0 / wall;
        state.SetIterationTime(wall);
    }
    state.counters["cpu_ms_per_s"] = benchmark::Counter(cpu_ms / double(state.iterations()));
}

// Runs the measured windows on a warm, idle recorder; the caller has warmed it.
void measure(benchmark::State& state, long rss_before) {
    measure_cpu(state, own_cpu_seconds);
    const long rss = resident_kib();
    state.counters["rss_kib"] = benchmark::Counter(double(rss));
    state.counters["rss_added_kib"] = benchmark::Counter(double(rss - rss_before));
}

// The audio system's part for the fake: one block every 32 ms, in real time.
class FakeAudioClock {
public:
    FakeAudioClock(std::shared_ptr<tovra::platform::FakeAudioDevice> device, std::uint32_t rate,
                   std::uint16_t channels)
        : thread_([this, device, rate, channels](std::stop_token stop) {
              auto stream = device->wait_for_stream(1);
              if (!stream)
                  return;
              const std::vector<float> block(std::size_t(rate) * 32 / 1000 * channels, 0.001f);
              auto next = std::chrono::steady_clock::now();
              while (!stop.stop_requested()) {
                  next += 32ms;
                  std::this_thread::sleep_until(next);
                  stream->deliver(std::span<const float>(block));
              }
          }) {}

private:
    std::jthread thread_;
};

void BM_IdleWarmWorker_Fake(benchmark::State& state) {
    const auto rate = std::uint32_t(state.range(0));
    const auto channels = std::uint16_t(state.range(1));
    const long rss_before = resident_kib();
    auto host = std::make_shared<tovra::platform::FakeAudioHost>();
    auto device = host->add_device("Mic", {{channels, rate, rate, SampleFormat::F32}});
    host->set_default_input(device);
    tovra::recorder::AppData app(host);
    if (auto warm = (*app.recorder().lock())->warm_up("default", rate); !warm) {
        state.SkipWithError(warm.error());
        return;
    }
    FakeAudioClock audio(device, rate, channels);
    std::this_thread::sleep_for(500ms);  // the pre-roll fills up
    measure(state, rss_before);
}

// Offers only the real default device's ranges with the wanted channel
// count, so that a stereo stream can be asked of a device that also does mono.
class ChannelFilterHost final : public AudioHost {
public:
    ChannelFilterHost(std::shared_ptr<AudioHost> inner, std::uint16_t channels)
        : inner_(std::move(inner)), channels_(channels) {}

    std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> devices() override {
        return inner_->devices();
    }
    std::shared_ptr<AudioDevice> default_input_device() override {
        auto device = inner_->default_input_device();
        return device ? std::make_shared<Filtered>(device, channels_) : nullptr;
    }

private:
    class Filtered final : public AudioDevice {
    public:
        Filtered(std::shared_ptr<AudioDevice> inner, std::uint16_t channels)
            : inner_(std::move(inner)), channels_(channels) {}
        std::expected<std::string, std::string> name() const override { return inner_->name(); }
        bool supports_input() const override { return inner_->supports_input(); }
        std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const override {
            auto all = inner_->supported_input_configs();
            if (!all)
                return all;
            std::erase_if(*all, [&](const SupportedInputConfig& range) { return range.channels != channels_; });
            return all;
        }
        std::expected<std::unique_ptr<tovra::platform::InputStream>, std::string> build_input_stream(
            const tovra::platform::StreamConfig& config, tovra::platform::DataCallback on_data,
            tovra::platform::ErrorCallback on_error) override {
            return inner_->build_input_stream(config, std::move(on_data), std::move(on_error));
        }

    private:
        std::shared_ptr<AudioDevice> inner_;
        std::uint16_t channels_;
    };

    std::shared_ptr<AudioHost> inner_;
    std::uint16_t channels_;
};

void BM_IdleWarmWorker_PortAudio(benchmark::State& state) {
    const auto rate = std::uint32_t(state.range(0));
    const auto channels = std::uint16_t(state.range(1));
    auto server = tovra::fixtures::PulseServer::start();
    if (!server) {
        state.SkipWithError("no PulseAudio server: " + server.error());
        return;
    }
    const long rss_before = resident_kib();
    const double cpu_before_warm_up = own_cpu_seconds();
    tovra::recorder::AppData app(std::make_shared<ChannelFilterHost>(tovra::platform::portaudio_host(), channels));
    if (auto warm = (*app.recorder().lock())->warm_up("default", rate); !warm) {
        state.SkipWithError(warm.error());
        return;
    }
    // A stream's first second or two on a fresh server is PortAudio polling
    // until the source delivers; only the settled stream is measured.
    std::this_thread::sleep_for(3s);
    state.counters["start_cpu_ms"] = benchmark::Counter((own_cpu_seconds() - cpu_before_warm_up) * 1000.0);
    measure(state, rss_before);
}

// User + system time of another process, in seconds.
// The scheduler's own count (nanoseconds, summed over the threads), finer
// than the clock ticks of /proc/PID/stat.
double process_cpu_seconds(pid_t pid) {
    double seconds = 0;
    std::error_code missing;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", missing)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        if (in >> ns)
            seconds += ns / 1e9;
    }
    return seconds;
}

// The recording program: 0 parec, 1 arecord through ALSA's pulse plug-in.
void BM_IdleCapture_Program(benchmark::State& state) {
    const bool use_arecord = state.range(0) == 1;
    const auto rate = std::to_string(state.range(1));
    const auto channels = std::to_string(state.range(2));
    auto server = tovra::fixtures::PulseServer::start();
    if (!server) {
        state.SkipWithError("no PulseAudio server: " + server.error());
        return;
    }
    state.SetLabel(use_arecord ? "arecord -D pulse" : "parec");
    std::vector<std::string> argv =
        use_arecord ? std::vector<std::string>{"arecord", "-q", "-D", "pulse", "-t", "raw", "-f", "FLOAT_LE", "-r", rate,
                                               "-c", channels, "/dev/null"}
                    : std::vector<std::string>{"parec", "--format=float32le", "--rate=" + rate,
                                               "--channels=" + channels,
                                               std::string("--device=") + tovra::fixtures::PulseServer::monitor_name};
    std::vector<char*> args;
    for (auto& arg : argv)
        args.push_back(arg.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        state.SkipWithError(std::string("cannot start ") + args[0]);
        return;
    }
    std::this_thread::sleep_for(3s);  // settled, as the warm stream is
    state.counters["start_cpu_ms"] = benchmark::Counter(process_cpu_seconds(pid) * 1000.0);
    measure_cpu(state, [pid] { return process_cpu_seconds(pid); });
    int status = 0;
    const bool alive = ::waitpid(pid, &status, WNOHANG) == 0;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
    if (!alive)
        state.SkipWithError(std::string(args[0]) + " ended early");
}

BENCHMARK(BM_IdleWarmWorker_Fake)
    ->Args({16000, 1})
    ->Args({48000, 2})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleWarmWorker_PortAudio)
    ->Args({16000, 1})
    ->Args({48000, 2})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleCapture_Program)
    ->Args({0, 16000, 1})
    ->Args({1, 16000, 1})
    ->Args({0, 48000, 2})
    ->Args({1, 48000, 2})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
