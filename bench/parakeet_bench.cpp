// Parakeet transcription through the engine against bare ONNX Runtime runs
// of the same generated graphs with ONNX Runtime's default session options,
// on a quiet machine and under a load the benchmark makes itself: one busy
// process per core, started before the timed runs and stopped after them.
// Two model folders: "bench" (tiny encoder; the time is the decoder-joint's
// hundreds of steps) and "bench-large" (the same script behind an encoder
// that does the work of a large one). Before timing, both sides transcribe
// once while their runs are counted: the same number of preprocessor,
// encoder and decoder-joint runs with the same input shapes, and the same
// tokens, or the benchmark fails.
//
// Compare medians of interleaved repetitions: scripts/bench
// --benchmark_filter=Parakeet --benchmark_repetitions=5
// --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>
#include <onnxruntime_cxx_api.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <format>
#include <optional>
#include <string>
#include <vector>

#include "bench/busy_load.h"
#include "speech_engines/parakeet/parakeet_engine.h"

namespace {

using namespace tovra::speech_engines;
using tovra::bench::BusyProcesses;
using tovra::bench::Load;

// The generated 10 s models (tests/fixtures/generate_parakeet_model.py),
// written into the build tree by the test build.
std::filesystem::path bench_model(const char* folder) {
    // Goes up two levels from the Whisper model's path to reach the tree that holds the fixtures:
    // /b/x/y.bin gives /b, then /b/tests/fixtures/parakeet/bench.
    return std::filesystem::path(TOVRA_BENCH_WHISPER_MODEL).parent_path().parent_path() / "tests/fixtures/parakeet" / folder;
}

constexpr const char* model_missing = "generated model missing: build tovra_parakeet_test_models first";

std::vector<float> ten_seconds() {
    std::vector<float> samples(160000);
    // A repeating ramp of 100 samples, from -0.5 at i = 0 to 0.49 at i = 99 and back to -0.5 at i
    // = 100. It is the same on every call, which the comparison of tokens between the two sides
    // relies on.
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i % 100) / 100.0f - 0.5f;
    return samples;
}

using Shapes = std::vector<std::vector<std::int64_t>>;

// What one transcription asked of ONNX Runtime, and what it emitted.
struct Calls {
    std::size_t preprocessor_runs = 0;
    std::size_t encoder_runs = 0;
    std::size_t joint_runs = 0;
    std::vector<Shapes> joint_input_shapes;  // each distinct set, in order of first use
    std::vector<std::int32_t> tokens;

    void joint_run(Shapes shapes) {
        ++joint_runs;
        // Hundreds of steps with equal shapes leave a single entry, so a second entry in the label
        // shows that some input changed shape during decoding.
        if (std::ranges::find(joint_input_shapes, shapes) == joint_input_shapes.end())
            joint_input_shapes.push_back(std::move(shapes));
    }
    // Compares every field, including the order of the shape sets and of the shapes within a set.
    // Both sides must therefore list the joint's inputs in the same order.
    bool operator==(const Calls&) const = default;
};

// Gives the text for labels and mismatch errors. One shape set with a frame width of 8 reads "
// [(1,8,1)(1,1)(1)(2,1,4)(2,1,3)]"; without joint runs nothing follows "joint inputs".
std::string describe(const Calls& calls) {
    std::string shapes;
    for (const auto& set : calls.joint_input_shapes) {
        shapes += " [";
        for (const auto& shape : set) {
            shapes += "(";
            for (std::size_t i = 0; i < shape.size(); ++i) shapes += std::format("{}{}", i ? "," : "", shape[i]);
            shapes += ")";
        }
        shapes += "]";
    }
    return std::format("{} preprocessor, {} encoder, {} joint runs, {} tokens, joint inputs{}", calls.preprocessor_runs,
                       calls.encoder_runs, calls.joint_runs, calls.tokens.size(), shapes);
}

// The engine's road (preprocess, encode, greedy decoding over decode_step)
// with its runs counted; its transcript must be the engine's own.
std::optional<Calls> engine_calls(const std::filesystem::path& folder, const std::vector<float>& samples) {
    auto model = ParakeetModel::create(folder, true);
    if (!model) return std::nullopt;
    Calls calls;
    const auto count = static_cast<std::int64_t>(samples.size());
    auto features = model->preprocess({{1, count}, samples}, {{1}, {count}});
    // Counted before the result is checked, which does no harm: a failed run returns nullopt and
    // the partial counts are dropped.
    ++calls.preprocessor_runs;
    if (!features) return std::nullopt;
    auto encoded = model->encode(features->first, features->second);
    ++calls.encoder_runs;
    auto state = model->create_decoder_state();
    if (!encoded || !state) return std::nullopt;
    // greedy_decode calls this for each step it takes, so the joint runs are counted without
    // changing the decoder.
    const DecodeStep step = [&](std::span<const std::int32_t> tokens, const DecoderState& current,
                                std::span<const float> frame) {
        // The first three shapes are spelled out here, not read from the tensors decode_step
        // builds, so a change to its inputs has to be repeated here. The order is that of the five
        // inputs in BareSessions::transcribe.
        calls.joint_run({{1, static_cast<std::int64_t>(frame.size()), 1}, {1, 1}, {1}, current.first.shape,
                         current.second.shape});
        return model->decode_step(tokens, current, frame);
    };
    // The width is the last dimension of what encode returns, whereas the raw graph output read in
    // BareSessions has it at index 1.
    const auto width = static_cast<std::size_t>(encoded->first.shape[2]);
    auto decoded = greedy_decode(encoded->first.data, width, encoded->second.data[0],
                                 Vocabulary{model->vocab(), model->blank_idx()}, std::move(*state), step);
    if (!decoded) return std::nullopt;
    // Runs the whole transcription again through the model's own method. If the results differ,
    // the counted loop above does not represent what the engine does, and its counts are rejected.
    auto through_engine = model->transcribe_samples(samples);
    if (!through_engine || *through_engine != *decoded) return std::nullopt;
    // The decoder returns tokens as text, while the bare loop records ids, so each is turned back
    // into its position in the vocabulary. A text that occurred twice there would get the first
    // position.
    for (const auto& token : decoded->tokens)
        calls.tokens.push_back(static_cast<std::int32_t>(std::ranges::find(model->vocab(), token) - model->vocab().begin()));
    return calls;
}

// Times the engine as a caller uses it. The counting happens on a separate model that engine_calls
// loads and drops, so the timed engine carries no counting code.
void BM_ParakeetEngineTenSeconds(benchmark::State& state, const char* folder, Load load) {
    ParakeetEngine engine;
    if (!engine.load_model_with_params(bench_model(folder).string(), {.quantized = true})) {
        state.SkipWithError(model_missing);
        return;
    }
    const auto samples = ten_seconds();
    const auto calls = engine_calls(bench_model(folder), samples);
    if (!calls) {
        state.SkipWithError("the engine's counted transcription failed or differs from the engine's");
        return;
    }
    // Created after loading and counting, so neither competes with the load, and before the loop,
    // so its start-up wait is not timed. Its destructor ends the processes when the function
    // returns.
    const BusyProcesses busy(load);
    state.SetLabel(std::format("{}; {}", busy.label(), describe(*calls)));
    for (auto _ : state) {
        auto result = engine.transcribe_samples(samples, std::nullopt);
        benchmark::DoNotOptimize(result);
    }
}

std::vector<std::int64_t> shape_of(const Ort::Value& value) { return value.GetTensorTypeAndShapeInfo().GetShape(); }

// The three sessions with ONNX Runtime's default options and a plain greedy
// loop: no copies beyond the frame and the kept state, names and shapes fixed.
struct BareSessions {
    Ort::Session preprocessor;
    Ort::Session encoder;
    Ort::Session joint;
    // Describes ordinary CPU memory. Tensors created with it wrap the caller's buffers without
    // copying, so each buffer must outlive the Run that reads it.
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

    // The sessions depend on the environment, so the caller must keep env alive longer than this
    // object.
    BareSessions(Ort::Env& env, const std::filesystem::path& folder)
        : preprocessor(env, (folder / "nemo128.onnx").c_str(), Ort::SessionOptions{}),
          encoder(env, (folder / "encoder-model.int8.onnx").c_str(), Ort::SessionOptions{}),
          joint(env, (folder / "decoder_joint-model.onnx").c_str(), Ort::SessionOptions{}) {}

    // Fixed for the generated models: ids 0 to 4 are text and 5 is the blank. A folder with
    // another vocabulary would need both constants changed.
    static constexpr std::size_t vocab_size = 6;
    static constexpr std::int32_t blank = 5;

    // Counts into `calls` when given.
    std::int32_t transcribe(std::vector<float>& samples, Calls* calls) {
        std::array<std::int64_t, 2> wave_shape = {1, static_cast<std::int64_t>(samples.size())};
        std::array<std::int64_t, 1> len_shape = {1};
        std::int64_t length = static_cast<std::int64_t>(samples.size());
        // Both tensors borrow their data: the samples, which is why the parameter is not const,
        // and the local length, which must stay in scope until the run ends.
        std::array<Ort::Value, 2> pre_in = {
            Ort::Value::CreateTensor<float>(memory, samples.data(), samples.size(), wave_shape.data(), 2),
            Ort::Value::CreateTensor<std::int64_t>(memory, &length, 1, len_shape.data(), 1)};
        const char* pre_names[] = {"waveforms", "waveforms_lens"};
        const char* pre_out[] = {"features", "features_lens"};
        auto features = preprocessor.Run({}, pre_names, pre_in.data(), 2, pre_out, 2);
        const char* enc_names[] = {"audio_signal", "length"};
        const char* enc_out[] = {"outputs", "encoded_lengths"};
        // The preprocessor's two outputs go straight in as the encoder's inputs, matched by
        // position: features to audio_signal, features_lens to length. Reordering either name list
        // breaks the pairing.
        auto encoded = encoder.Run({}, enc_names, features.data(), 2, enc_out, 2);
        if (calls) {
            ++calls->preprocessor_runs;
            ++calls->encoder_runs;
        }
        const auto shape = shape_of(encoded[0]);
        const auto width = static_cast<std::size_t>(shape[1]);
        const auto stride = static_cast<std::size_t>(shape[2]);
        // The reported length is capped at the frames the tensor really holds, so the gathering
        // below stays within the data: 130 reported with a stride of 125 gives 125.
        const auto frames = std::min(stride,
                                     static_cast<std::size_t>(*encoded[1].GetTensorData<std::int64_t>()));
        const float* data = encoded[0].GetTensorData<float>();

        std::vector<float> frame(width);
        // The sizes are the products of the shapes below, 2*1*4 = 8 and 2*1*3 = 6, and must change
        // with them. Each transcription starts from zeroed states.
        std::vector<float> state1(8, 0.0f), state2(6, 0.0f);
        std::array<std::int64_t, 3> frame_shape = {1, static_cast<std::int64_t>(width), 1};
        std::array<std::int64_t, 3> s1_shape = {2, 1, 4}, s2_shape = {2, 1, 3};
        std::array<std::int64_t, 2> target_shape = {1, 1};
        // Before the first token is emitted, the blank stands in as the previous one.
        std::int32_t target = blank, target_length = 1;
        const char* joint_names[] = {"encoder_outputs", "targets", "target_length", "input_states_1", "input_states_2"};
        const char* joint_out[] = {"outputs", "output_states_1", "output_states_2"};
        // Starting gathered at frames, a value t never has inside the loop, forces the first frame
        // to be copied. Later steps on the same frame reuse the copy.
        std::size_t t = 0, symbols = 0, gathered = frames;
        while (t < frames) {
            if (gathered != t) {
                // The encoder output is laid out by width first, so one frame's values lie stride
                // apart: with a stride of 125, value 3 of frame 2 is at 3 * 125 + 2 = 377.
                for (std::size_t d = 0; d < width; ++d) frame[d] = data[d * stride + t];
                gathered = t;
            }
            std::array<Ort::Value, 5> in = {
                Ort::Value::CreateTensor<float>(memory, frame.data(), width, frame_shape.data(), 3),
                Ort::Value::CreateTensor<std::int32_t>(memory, &target, 1, target_shape.data(), 2),
                Ort::Value::CreateTensor<std::int32_t>(memory, &target_length, 1, len_shape.data(), 1),
                Ort::Value::CreateTensor<float>(memory, state1.data(), state1.size(), s1_shape.data(), 3),
                Ort::Value::CreateTensor<float>(memory, state2.data(), state2.size(), s2_shape.data(), 3)};
            auto out = joint.Run({}, joint_names, in.data(), 5, joint_out, 3);
            if (calls) {
                Shapes shapes;
                for (const auto& value : in) shapes.push_back(shape_of(value));
                calls->joint_run(std::move(shapes));
            }
            const float* logits = out[0].GetTensorData<float>();
            std::size_t best = 0;
            // On a tie the later id wins, because the test is "not greater". The blank has the
            // highest id and so wins any tie for the maximum. Changing this rule can change the
            // tokens and fail the comparison with the engine.
            for (std::size_t i = 1; i < vocab_size; ++i)
                if (!(logits[best] > logits[i])) best = i;
            // A blank emits nothing and moves to the next frame. The target and both states stay
            // as the last real token left them, so the new states from this run are discarded.
            if (static_cast<std::int32_t>(best) == blank) {
                ++t;
                symbols = 0;
                continue;
            }
            target = static_cast<std::int32_t>(best);
            if (calls) calls->tokens.push_back(target);
            // The outputs belong to out, which is destroyed at the end of this pass, so the states
            // are copied into the buffers that the next step's tensors wrap.
            std::copy_n(out[1].GetTensorData<float>(), state1.size(), state1.begin());
            std::copy_n(out[2].GetTensorData<float>(), state2.size(), state2.begin());
            // At most ten tokens come from one frame, so the loop ends even if the model never
            // yields a blank: 125 frames take at most 1250 joint runs.
            if (++symbols == 10) {
                ++t;
                symbols = 0;
            }
        }
        // The last token, or the blank if none was emitted, gives the timed loop a value that
        // depends on the decoding.
        return target;
    }
};

void BM_ParakeetBareDefaultsTenSeconds(benchmark::State& state, const char* folder_name, Load load) {
    const auto folder = bench_model(folder_name);
    // Checked before the sessions are built, because their constructors throw when a model file
    // cannot be opened.
    if (!std::filesystem::exists(folder / "vocab.txt")) {
        state.SkipWithError(model_missing);
        return;
    }
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "bench");
    BareSessions sessions(env, folder);
    auto samples = ten_seconds();

    Calls calls;
    sessions.transcribe(samples, &calls);
    const auto engine = engine_calls(folder, samples);
    // One joint run more, a different input shape or another token is enough to stop here, so
    // times are reported only for equal work. The message describes both sides to show where they
    // part.
    if (!engine || calls != *engine) {
        state.SkipWithError(std::format("the two sides differ: bare {}; engine {}", describe(calls),
                                        engine ? describe(*engine) : "failed"));
        return;
    }
    const BusyProcesses busy(load);
    state.SetLabel(std::format("{}; {}", busy.label(), describe(calls)));
    // The null pointer turns off the counting, so collecting shapes and tokens does not add to the
    // bare side's time.
    for (auto _ : state) benchmark::DoNotOptimize(sessions.transcribe(samples, nullptr));
}

// Both sides on both folders, quiet and loaded.
#define PARAKEET_CASES(function)                                                                               \
    BENCHMARK_CAPTURE(function, small_quiet, "bench", Load::Quiet)->Unit(benchmark::kMillisecond);             \
    BENCHMARK_CAPTURE(function, small_loaded, "bench", Load::BusyCores)->Unit(benchmark::kMillisecond);        \
    BENCHMARK_CAPTURE(function, large_quiet, "bench-large", Load::Quiet)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(function, large_loaded, "bench-large", Load::BusyCores)->Unit(benchmark::kMillisecond)

// Registers four cases per function. The macro's last line has no semicolon, so the one here
// completes it.
PARAKEET_CASES(BM_ParakeetEngineTenSeconds);
PARAKEET_CASES(BM_ParakeetBareDefaultsTenSeconds);

}  // namespace
