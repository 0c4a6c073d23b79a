// The dictation road's own cost: from the Stop that releasing the dictation
// key sends to the transcript written to the clipboard, less the time spent
// inside the transcription entry point the pipeline calls (timed by its first
// and last log lines, read from a pipe as they are written). The state
// machine, background recording, recorder, pipeline and text insertion are
// the real ones; the microphone is a fake stream fed 2 s or 30 s of sound,
// the clipboard a stand-in that notes when the transcript arrives (the
// paste's key waits come after that point), the model the generated "hello"
// folder.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_handle/app_handle.h"
#include "core/runtime_config.h"
#include "dictation/dictation_manager.h"
#include "dictation/dictation_runtime.h"
#include "dictation/dictation_state_machine.h"
#include "platform/clipboard.h"
#include "platform/fake/fake_audio_host.h"
#include "platform/keyboard.h"
#include "recorder/commands.h"
#include "shell/fake_host.h"
#include "support/logging/logging.h"
#include "transcription/model_manager.h"

namespace {

namespace fs = std::filesystem;
using namespace tovra;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* transcript = "Hello, world.";

fs::path hello_model() {
    return fs::path(TOVRA_BENCH_WHISPER_MODEL).parent_path().parent_path() / "tests/fixtures/parakeet/hello";
}

// Notes the moment the awaited text is written to the clipboard.
class NotingClipboard final : public platform::Clipboard {
public:
    std::expected<std::string, std::string> read_text(platform::Selection) override {
        std::lock_guard lock(mutex_);
        if (!text_) return std::unexpected("no text");
        return *text_;
    }
    std::expected<void, std::string> write_text(platform::Selection, const std::string& text) override {
        const auto now = Clock::now();
        std::lock_guard lock(mutex_);
        text_ = text;
        if (text == transcript && !written_) {
            written_ = now;
            changed_.notify_all();
        }
        return {};
    }
    std::expected<platform::SelectionContents, std::string> save(platform::Selection) override {
        std::lock_guard lock(mutex_);
        if (!text_) return platform::SelectionContents{};
        return platform::SelectionContents{.items = {{.target = "UTF8_STRING", .type = "UTF8_STRING", .data = *text_}},
                                           .text = text_};
    }
    std::expected<void, std::string> restore(platform::Selection,
                                             const platform::SelectionContents& contents) override {
        std::lock_guard lock(mutex_);
        text_ = contents.text;
        return {};
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        written_.reset();
    }
    std::optional<Clock::time_point> wait_for_transcript(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return written_.has_value(); });
        return written_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::string> text_;
    std::optional<Clock::time_point> written_;
};

class SilentKeyboard final : public platform::KeyboardSimulator {
public:
    std::expected<void, std::string> press(platform::Key) override { return {}; }
    std::expected<void, std::string> release(platform::Key) override { return {}; }
    std::expected<void, std::string> click(platform::Key) override { return {}; }
};

class SilentKeyboardFactory final : public platform::KeyboardFactory {
public:
    std::expected<std::unique_ptr<platform::KeyboardSimulator>, std::string> create() override {
        return std::make_unique<SilentKeyboard>();
    }
    platform::PasteKeys paste_keys_for_focus() override { return platform::PasteKeys::modifier_v; }
};

// Log lines as they are written, each with the moment it was read.
class LogWatch {
public:
    LogWatch() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) return;
        previous_ = logging::set_stdout_fd_for_testing(fds_[1]);
        reader_ = std::jthread([this] { read_lines(); });
    }
    ~LogWatch() {
        if (reader_.joinable()) {
            logging::set_stdout_fd_for_testing(previous_);
            ::close(fds_[1]);
            reader_.join();
            ::close(fds_[0]);
        }
    }
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;

    // When the last line containing the text was read, if one came after
    // `since`.
    std::optional<Clock::time_point> last(std::string_view text, Clock::time_point since) {
        std::lock_guard lock(mutex_);
        for (auto line = lines_.rbegin(); line != lines_.rend() && line->first >= since; ++line)
            if (line->second.contains(text)) return line->first;
        return std::nullopt;
    }

private:
    void read_lines() {
        std::string pending;
        char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fds_[0], buffer, sizeof buffer);
            if (got <= 0) return;
            const auto now = Clock::now();
            pending.append(buffer, static_cast<std::size_t>(got));
            std::lock_guard lock(mutex_);
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                lines_.emplace_back(now, pending.substr(0, end));
        }
    }

    int fds_[2] = {-1, -1};
    int previous_ = 1;
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
    std::jthread reader_;
};

template <class Condition>
bool within(std::chrono::milliseconds limit, Condition&& condition) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// One application's worth of dictation objects over the fakes.
struct Road {
    LogWatch log;
    shell::FakeHost shell;
    app::Runtime runtime;
    app::ManagedState state;
    app::AppHandle app{shell, runtime, state};
    fs::path folder;
    std::shared_ptr<platform::FakeAudioDevice> microphone;
    std::shared_ptr<NotingClipboard> clipboard = std::make_shared<NotingClipboard>();
    std::shared_ptr<transcription::ModelManager> models = std::make_shared<transcription::ModelManager>();
    std::shared_ptr<dictation::DictationStateMachine> machine;
    std::string error;

    Road() {
        std::string pattern = (fs::temp_directory_path() / "tovra-road-bench-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        core::RuntimeConfig config;
        config.version = 1;
        config.recordingMethod = "fn";
        config.recordingOutputFolder = (folder / "recordings").string();
        config.transcriptionEngine = "parakeet";
        config.parakeetModelPath = hello_model().string();
        config.autoPasteEnabled = true;
        if (auto written = core::write_runtime_config(config); !written) error = written.error();

        auto host = std::make_shared<platform::FakeAudioHost>();
        microphone = host->add_device("Bench microphone", {{1, 8000, 48000, platform::SampleFormat::F32}});
        host->set_default_input(microphone);
        state.manage(std::make_shared<recorder::AppData>(host));
        state.manage(std::make_shared<dictation::DictationRuntime>());
        state.manage(std::make_shared<dictation::DictationManager>());
        state.manage(models);
        state.manage<platform::Clipboard>(clipboard);
        state.manage<platform::KeyboardFactory>(std::make_shared<SilentKeyboardFactory>());
        machine = dictation::DictationStateMachine::create(app);
        state.manage(machine);
    }
    ~Road() {
        machine->shutdown();
        runtime.shutdown();
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    std::size_t published(std::string_view status) const {
        const std::string wanted = std::format("tovra://dictation_state {{\"status\":\"{}\"", status);
        std::size_t count = 0;
        for (const auto& event : shell.events()) count += event.contains(wanted) ? 1 : 0;
        return count;
    }

    // The file of the running recording (named after its id, so the newest
    // sorts last).
    fs::path recording() const {
        fs::path newest;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(folder / "recordings", ignored))
            if (entry.path().extension() == ".wav" && entry.path().filename() > newest.filename()) newest = entry.path();
        return newest;
    }

    std::string runtime_status() const {
        const auto snapshot = state.try_get<dictation::DictationRuntime>()->snapshot();
        return snapshot ? std::string(dictation::to_text(snapshot->status)) : snapshot.error();
    }
};

// Speech-like sound: a tone that rises and falls, in 10 ms blocks.
std::vector<float> sound_block(std::size_t index) {
    std::vector<float> block(160);
    for (std::size_t i = 0; i < block.size(); ++i) {
        const double t = double(index * block.size() + i) / 16000.0;
        block[i] = float(0.3 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)));
    }
    return block;
}

struct Timing {
    double road = 0;    // Stop to the transcript on the clipboard
    double decode = 0;  // inside the transcription entry point
};

// One dictation of the given sound; the error text when it went wrong.
std::expected<Timing, std::string> dictate(Road& road, const std::vector<std::vector<float>>& sound) {
    // As the interface does after each dictation.
    (void)dictation::set_runtime_status(road.app, dictation::RuntimeStatus::Idle, std::nullopt);
    road.clipboard->set("the user's text");
    const std::size_t idle_before = road.published("Idle");
    if (!road.machine->send(dictation::DictationEvent::Start) ||
        !within(10s, [&] { return road.runtime_status() == "Recording"; }))
        return std::unexpected("the recording did not start: " + road.runtime_status());
    const auto stream = road.microphone->wait_for_stream(static_cast<std::size_t>(road.microphone->build_attempts()));
    if (!stream) return std::unexpected("no stream");
    for (const auto& block : sound) stream->deliver(std::span<const float>(block));
    // Sound comes in real time: by the release the recorder has written all
    // of it but what its file buffer holds.
    const auto file = road.recording();
    const auto expected = 44 + 4 * sound.size() * sound.front().size();
    std::uintmax_t last_size = 0;
    int unchanged = 0;
    if (!within(10s, [&] {
            std::error_code ignored;
            const auto size = fs::file_size(file, ignored);
            unchanged = size == last_size ? unchanged + 1 : 0;
            last_size = size;
            return size + 65536 >= expected && unchanged >= 3;
        }))
        return std::unexpected("the recorder did not catch up");

    const auto released = Clock::now();
    (void)road.machine->send(dictation::DictationEvent::Stop);
    const auto written = road.clipboard->wait_for_transcript(60s);
    if (!written) return std::unexpected("the transcript never reached the clipboard");
    // The paste's key waits are not part of the road: cut them short.
    (void)road.machine->send(dictation::DictationEvent::Cancel);
    if (!within(10s, [&] { return road.published("Idle") > idle_before; }))
        return std::unexpected("the dictation did not end");

    // The transcription's lines were written before the clipboard.
    std::optional<Clock::time_point> decode_start, decode_end;
    within(5s, [&] {
        decode_end = road.log.last("[Transcription] Parakeet transcription complete", released);
        decode_start = road.log.last("[Transcription] starting Parakeet transcription", released);
        return decode_start && decode_end;
    });
    if (!decode_start || !decode_end) return std::unexpected("the transcription's log lines were not seen");
    return Timing{.road = std::chrono::duration<double>(*written - released).count(),
                  .decode = std::chrono::duration<double>(*decode_end - *decode_start).count()};
}

void BM_DictationRoad(benchmark::State& state) {
    if (!fs::exists(hello_model() / "vocab.txt")) {
        state.SkipWithError("generated model missing: build tovra_parakeet_test_models first");
        return;
    }
    Road road;
    if (!road.error.empty()) {
        state.SkipWithError(road.error.c_str());
        return;
    }
    std::vector<std::vector<float>> sound;
    for (std::size_t i = 0; i < static_cast<std::size_t>(state.range(0)) * 100; ++i) sound.push_back(sound_block(i));

    // The first dictation loads the model and opens the stream.
    if (auto first = dictate(road, sound); !first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    Timing sum;
    for (auto _ : state) {
        const auto timing = dictate(road, sound);
        if (!timing) {
            state.SkipWithError(timing.error().c_str());
            return;
        }
        sum.road += timing->road;
        sum.decode += timing->decode;
        state.SetIterationTime(std::max(0.0, timing->road - timing->decode));
    }
    const double n = double(state.iterations());
    state.counters["with_decode_ms"] = sum.road / n * 1e3;
    state.counters["decode_ms"] = sum.decode / n * 1e3;
}
BENCHMARK(BM_DictationRoad)->Arg(2)->Arg(30)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
