// Parakeet decoding through the engine against bare ONNX Runtime runs of the
// same generated graphs, with the same number of decoder-joint runs: the
// difference is the engine's own overhead (copies, vocabulary, timestamps).

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <array>
#include <filesystem>
#include <vector>

#include "speech_engines/parakeet/parakeet_engine.h"

namespace {

using tovra::speech_engines::ParakeetEngine;

// The generated 10 s model (tests/fixtures/generate_parakeet_model.py),
// written into the build tree by the test build.
std::filesystem::path bench_model() {
    return std::filesystem::path(TOVRA_BENCH_WHISPER_MODEL).parent_path().parent_path() / "tests/fixtures/parakeet/bench";
}

std::vector<float> ten_seconds() {
    std::vector<float> samples(160000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 100.0f - 0.5f;
    return samples;
}

void BM_ParakeetEngineTenSeconds(benchmark::State& state) {
    ParakeetEngine engine;
    if (!engine.load_model_with_params(bench_model().string(), {.quantized = true})) {
        state.SkipWithError("generated model missing: build tovra_parakeet_test_models first");
        return;
    }
    const auto samples = ten_seconds();
    for (auto _ : state) {
        auto result = engine.transcribe_samples(samples, std::nullopt);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ParakeetEngineTenSeconds)->Unit(benchmark::kMillisecond);

Ort::Session session(Ort::Env& env, const std::filesystem::path& file) {
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
    // The same provider request as the engine (absent here, so skipped).
    try {
        options.AppendExecutionProvider("CoreML", std::unordered_map<std::string, std::string>{});
    } catch (const Ort::Exception&) {
    }
    options.DisableCpuMemArena();
    options.SetExecutionMode(ExecutionMode::ORT_PARALLEL);
    return Ort::Session(env, file.c_str(), options);
}

void BM_ParakeetBareSessionsTenSeconds(benchmark::State& state) {
    const auto folder = bench_model();
    if (!std::filesystem::exists(folder / "vocab.txt")) {
        state.SkipWithError("generated model missing: build tovra_parakeet_test_models first");
        return;
    }
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "bench");
    auto preprocessor = session(env, folder / "nemo128.onnx");
    auto encoder = session(env, folder / "encoder-model.int8.onnx");
    auto joint = session(env, folder / "decoder_joint-model.onnx");
    const auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    constexpr std::size_t vocab_size = 6;
    constexpr std::int32_t blank = 5;
    auto samples = ten_seconds();

    for (auto _ : state) {
        std::array<std::int64_t, 2> wave_shape = {1, static_cast<std::int64_t>(samples.size())};
        std::array<std::int64_t, 1> len_shape = {1};
        std::int64_t length = static_cast<std::int64_t>(samples.size());
        std::array<Ort::Value, 2> pre_in = {
            Ort::Value::CreateTensor<float>(memory, samples.data(), samples.size(), wave_shape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, &length, 1, len_shape.data(), 1)};
        const char* pre_names[] = {"waveforms", "waveforms_lens"};
        const char* pre_out[] = {"features", "features_lens"};
        auto features = preprocessor.Run({}, pre_names, pre_in.data(), 2, pre_out, 2);
        const char* enc_names[] = {"audio_signal", "length"};
        const char* enc_out[] = {"outputs", "encoded_lengths"};
        auto encoded = encoder.Run({}, enc_names, features.data(), 2, enc_out, 2);
        const auto shape = encoded[0].GetTensorTypeAndShapeInfo().GetShape();
        const auto width = static_cast<std::size_t>(shape[1]);
        const auto frames = static_cast<std::size_t>(shape[2]);
        const float* data = encoded[0].GetTensorData<float>();

        std::vector<float> frame(width);
        std::vector<float> state1(8, 0.0f), state2(6, 0.0f);
        std::array<std::int64_t, 3> frame_shape = {1, static_cast<std::int64_t>(width), 1};
        std::array<std::int64_t, 3> s1_shape = {2, 1, 4}, s2_shape = {2, 1, 3};
        std::array<std::int64_t, 2> target_shape = {1, 1};
        std::int32_t target = blank, target_length = 1;
        const char* joint_names[] = {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"};
        const char* joint_out[] = {"outputs", "output_states_1", "output_states_2"};
        std::size_t t = 0, symbols = 0;
        while (t < frames) {
            for (std::size_t d = 0; d < width; ++d) frame[d] = data[d * frames + t];
            std::array<Ort::Value, 5> in = {
                Ort::Value::CreateTensor<float>(memory, frame.data(), width, frame_shape.data(), 3),
                Ort::Value::CreateTensor<std::int32_t>(memory, &target, 1, target_shape.data(), 2),
                Ort::Value::CreateTensor<std::int32_t>(memory, &target_length, 1, len_shape.data(), 1),
                Ort::Value::CreateTensor<float>(memory, state1.data(), state1.size(), s1_shape.data(), 3),
                Ort::Value::CreateTensor<float>(memory, state2.data(), state2.size(), s2_shape.data(), 3)};
            auto out = joint.Run({}, joint_names, in.data(), 5, joint_out, 3);
            const float* logits = out[0].GetTensorData<float>();
            std::size_t best = 0;
            for (std::size_t i = 1; i < vocab_size; ++i)
                if (!(logits[best] > logits[i])) best = i;
            if (static_cast<std::int32_t>(best) == blank) {
                ++t;
                symbols = 0;
                continue;
            }
            target = static_cast<std::int32_t>(best);
            std::copy_n(out[1].GetTensorData<float>(), state1.size(), state1.begin());
            std::copy_n(out[2].GetTensorData<float>(), state2.size(), state2.begin());
            if (++symbols == 10) {
                ++t;
                symbols = 0;
            }
        }
        benchmark::DoNotOptimize(target);
    }
}
BENCHMARK(BM_ParakeetBareSessionsTenSeconds)->Unit(benchmark::kMillisecond);

}  // namespace
