// Transcription against Debian's whisper-cli on the same 10 s WAV file, the
// same generated models (the tiny and base models' shapes, random weights)
// and the same decoding settings, quiet and under the benchmark's own load
// (one busy process per core): the engine, which picks its thread count when
// a decode starts, against whisper-cli with 4 threads (whisper.cpp's default)
// and with one per core. A whisper-cli run that outlives its bound is killed
// and reported as an error. Normalisation of 60 s of 48 kHz stereo float
// audio to 16 kHz mono 16-bit against sox. Run the pairs side by side and
// compare their real times:
//   scripts/bench --benchmark_filter='Whisper.*tiny_quiet|Normalise'
//   scripts/bench --benchmark_filter='Whisper.*tiny_loaded'
// Each label carries the load averages at the end of the run.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <whisper.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <format>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "transcription/audio_conversion.h"
#include "transcription/transcription.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tovra::bench::BusyProcesses;
using tovra::bench::Load;
using tovra::transcription::ModelManager;

const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// The generated models, beside each other in the build tree.
std::string bench_model(const char* size) {
    return (fs::path(TOVRA_BENCH_WHISPER_MODEL).parent_path() / std::format("ggml-bench-{}.bin", size)).string();
}

// Inputs and outputs of the runs, removed at exit.
const fs::path& scratch_folder() {
    static const struct Folder {
        Folder() {
            std::string pattern = (fs::temp_directory_path() / "tovra-bench-XXXXXX").string();
            path = ::mkdtemp(pattern.data());
        }
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        fs::path path;
    } folder;
    return folder.path;
}

void put(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::vector<std::uint8_t> wav(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                              const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out;
    const auto block = static_cast<std::uint16_t>(channels * bits / 8);
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(out, static_cast<std::uint32_t>(36 + data.size()), 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(out, 16, 4);
    put(out, format, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    put(out, block * rate, 4);
    put(out, block, 2);
    put(out, bits, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(out, static_cast<std::uint32_t>(data.size()), 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A tone whose loudness rises and falls, like syllables.
double speech_like(double t) {
    return 0.3 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.5 * t)) * std::sin(2 * std::numbers::pi * 220.0 * t);
}

// 10 s, 16 kHz mono 16-bit: what both programs decode without converting.
const fs::path& ten_second_wav() {
    static const fs::path file = [] {
        std::vector<std::uint8_t> data;
        for (int i = 0; i < 160000; ++i)
            put(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(speech_like(i / 16000.0) * 32767)), 2);
        const auto path = scratch_folder() / "ten-seconds.wav";
        const auto bytes = wav(1, 1, 16000, 16, data);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }();
    return file;
}

// 60 s, 48 kHz stereo 32-bit float: a recording as the recorder writes it.
const std::vector<std::uint8_t>& minute_of_recording() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> data;
        data.reserve(48000 * 60 * 8);
        for (int i = 0; i < 48000 * 60; ++i) {
            const auto sample = static_cast<float>(speech_like(i / 48000.0));
            std::uint32_t raw;
            std::memcpy(&raw, &sample, 4);
            put(data, raw, 4);
            put(data, raw, 4);
        }
        return wav(3, 2, 48000, 32, data);
    }();
    return bytes;
}

const fs::path& minute_of_recording_file() {
    static const fs::path file = [] {
        const auto path = scratch_folder() / "minute-48k-stereo-float.wav";
        const auto& bytes = minute_of_recording();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }();
    return file;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

enum class Run { Succeeded, Failed, TimedOut };

// Runs a program with its output discarded, killed once `bound` has passed.
Run run_quietly(const std::vector<std::string>& arguments,
                std::chrono::seconds bound = std::chrono::seconds(600)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return Run::Failed;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid) break;
        if (ended < 0 && errno != EINTR) return Run::Failed;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return Run::TimedOut;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Run::Succeeded : Run::Failed;
}

void transcribe(benchmark::State& state, ModelManager& manager, const std::string& model) {
    // whisper-cli's log goes to /dev/null; ours is silenced to match.
    whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    auto text = tovra::transcription::transcribe_audio_whisper(
        {.audio_data = read_file(ten_second_wav()), .model_path = model}, manager);
    if (!text) state.SkipWithError(text.error().display());
}

// The whole road as a first request meets it: read, normalise, load, decode.
void BM_WhisperTovraColdModel(benchmark::State& state, const char* size, Load load) {
    const BusyProcesses busy(load);
    for (auto _ : state) {
        ModelManager manager;
        transcribe(state, manager, bench_model(size));
    }
    state.SetLabel(busy.label());
}

// Later requests: the model is cached.
void BM_WhisperTovraCachedModel(benchmark::State& state, const char* size, Load load) {
    ModelManager manager;
    transcribe(state, manager, bench_model(size));
    const BusyProcesses busy(load);
    for (auto _ : state) transcribe(state, manager, bench_model(size));
    state.SetLabel(busy.label());
}

// The command-line program with the engine's settings: beam search with 2
// beams, best-of left unset as whisper.cpp's beam-search defaults leave it
// (one decoder on temperature fallback), no-speech threshold 0.2, non-speech
// tokens suppressed, flash attention off, language detected. `threads` 0
// means one per core.
void BM_WhisperCli(benchmark::State& state, const char* size, int threads, Load load) {
    const std::vector<std::string> command = {"whisper-cli", "-m", bench_model(size), "-f", ten_second_wav().string(),
                                              "-t", std::to_string(threads ? threads : cores), "-bs", "2", "-bo", "1",
                                              "-nth", "0.2", "-sns", "-nfa", "-l", "auto", "-np"};
    const BusyProcesses busy(load);
    for (auto _ : state) {
        const Run run = run_quietly(command, std::chrono::seconds(150));
        if (run == Run::TimedOut) state.SkipWithError("whisper-cli outlived its bound of 150 s");
        if (run == Run::Failed) state.SkipWithError("whisper-cli failed");
        if (run != Run::Succeeded) break;
    }
    state.SetLabel(busy.label());
}

#define TOVRA_WHISPER_BENCH(size, load_name, load)                                                                  \
    BENCHMARK_CAPTURE(BM_WhisperTovraColdModel, size##_##load_name, #size, load)                                   \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);                                             \
    BENCHMARK_CAPTURE(BM_WhisperTovraCachedModel, size##_##load_name, #size, load)                                 \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);                                             \
    BENCHMARK_CAPTURE(BM_WhisperCli, size##_##load_name##_4_threads, #size, 4, load)                               \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);                                             \
    BENCHMARK_CAPTURE(BM_WhisperCli, size##_##load_name##_thread_per_core, #size, 0, load)                         \
        ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)

TOVRA_WHISPER_BENCH(tiny, quiet, Load::Quiet);
TOVRA_WHISPER_BENCH(tiny, loaded, Load::BusyCores);
TOVRA_WHISPER_BENCH(base, quiet, Load::Quiet);
TOVRA_WHISPER_BENCH(base, loaded, Load::BusyCores);

void BM_NormaliseTovra(benchmark::State& state) {
    const auto& recording = minute_of_recording();
    for (auto _ : state) {
        auto normalised = tovra::transcription::convert_audio_for_whisper(recording);
        if (!normalised) state.SkipWithError(normalised.error().display());
        benchmark::DoNotOptimize(normalised);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.size()));
}
BENCHMARK(BM_NormaliseTovra)->Unit(benchmark::kMillisecond)->UseRealTime();

// sox reads the same file from the page cache and writes the result there.
void BM_NormaliseSox(benchmark::State& state) {
    const auto input = minute_of_recording_file().string();
    const auto output = (scratch_folder() / "sox-out.wav").string();
    for (auto _ : state)
        if (run_quietly({"sox", input, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", output}) !=
            Run::Succeeded)
            state.SkipWithError("sox failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * minute_of_recording().size()));
}
BENCHMARK(BM_NormaliseSox)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
