// The runtime configuration is parsed anew at every native use (each
// background recording, each pipeline run, each shortcut reload), so its
// parse and write costs are what the JSON layer's speed comes down to.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/runtime_config.h"
#include "support/json/decode.h"
#include "support/json/writer.h"

namespace {

using tovra::core::RuntimeConfig;
namespace json = tovra::json;

// The one fixture behind the three benchmarks: the parse case turns it into text first, the write
// case serializes it, and the disk case stores it and reads it back. Changing a field shifts all
// their figures, so results from before and after such a change do not compare.
RuntimeConfig typical_config() {
    RuntimeConfig config;
    config.version = 3;
    config.recordingMethod = "fn-key";
    config.recordingDeviceId = "USB Audio Device: Microphone (hw:2,0)";
    config.recordingSampleRate = 16000;
    config.recordingOutputFolder = "/home/user/Documents/Recordings";
    config.transcriptionEngine = "whisper";
    config.transcriptionLanguage = "auto";
    config.transcriptionTranslate = false;
    config.whisperModelPath = "/home/user/.local/share/com.tovra.app/models/ggml-base.en.bin";
    config.autoPasteEnabled = true;
    config.selectedTextRuleId = "rule-2";
    // The patterns and replacements hold a backslash, quotes and a newline, so the string escapes
    // are exercised both ways: pattern \d+ "0" has to be written as pattern \\d+ \"0\".
    for (std::uint32_t i = 0; i < 8; ++i)
        config.textRules.push_back({i, "pattern \\d+ \"" + std::to_string(i) + "\"", "replacement\n", i % 2 == 0});
    config.shortcuts.toggleManualRecording = "CommandOrControl+Shift+Space";
    config.shortcuts.pushToTalk = "Alt+Space";
    config.updatedAtMs = 1734400000000;
    return config;
}

void BM_ParseRuntimeConfig(benchmark::State& state) {
    // Built outside the loop, so only parsing is timed. The indented style makes the parser step
    // over whitespace too, which counts in the throughput below.
    const std::string text = json::to_text(typical_config(), json::Writer::Style::indented);
    for (auto _ : state) {
        auto config = json::from_text<RuntimeConfig>(text);
        benchmark::DoNotOptimize(config);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRuntimeConfig);

void BM_WriteRuntimeConfig(benchmark::State& state) {
    const RuntimeConfig config = typical_config();
    for (auto _ : state) {
        auto text = json::to_text(config, json::Writer::Style::indented);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_WriteRuntimeConfig);

// What a native reader pays per use: status, read, UTF-8 check and parse.
void BM_ReadRuntimeConfigFromDisk(benchmark::State& state) {
    // mkdtemp replaces the X's in place, so the string must be writable, and it holds the real
    // folder name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "tovra-json-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path dir = pattern;
    // There is no return here: after SkipWithError the loop body does not run, and control still
    // reaches the removal of the folder.
    if (!tovra::core::write_runtime_config(typical_config(), dir)) state.SkipWithError("write failed");
    for (auto _ : state) {
        auto config = tovra::core::read_runtime_config_from_disk(dir);
        benchmark::DoNotOptimize(config);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ReadRuntimeConfigFromDisk);

}  // namespace
