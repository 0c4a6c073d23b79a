/*
 * Loads a speech model's three ONNX networks and its vocabulary, and turns audio samples into
 * timestamped text. Samples pass through the preprocessor to become features, through the encoder
 * to become frames, and then frame by frame through the decoder-joint network, which decode_frames
 * drives by way of decode_step. Input tensors built here are views of memory owned elsewhere, so
 * that memory has to outlive the run. Exceptions from ONNX Runtime calls come back as
 * ParakeetError values. The model keeps no decoding state: it travels as a DecoderState from one
 * step to the next.
 */
#include "speech_engines/parakeet/parakeet_model.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <format>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::speech_engines {
namespace {

using logging::log_debug;
using logging::log_info;
using logging::log_trace;

// The unexpected value converts to an expected of whatever result type the caller returns, so one
// helper serves every function here.
std::unexpected<ParakeetError> fail(ParakeetError::Kind kind, std::string detail) {
    return std::unexpected(ParakeetError{kind, std::move(detail)});
}

// The catch blocks take std::exception, so a failed allocation or another standard exception
// inside them is also reported as Kind::Ort, with its what() text as the detail.
std::unexpected<ParakeetError> ort_failure(const std::exception& error) { return fail(ParakeetError::Kind::Ort, error.what()); }

// One process-wide environment; its logging and thread pools stay at the
// library's defaults.
Ort::Env& ort_env() {
    static Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "tovra");
    return env;
}

// Describes the ordinary CPU memory that tensor_view's buffers live in. It is built once because
// decode_step creates five views on each call.
const Ort::MemoryInfo& cpu_memory() {
    static const Ort::MemoryInfo info = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    return info;
}

// Types without a short name keep their enum number, so a log line or error still tells which one
// was met.
std::string element_type_name(ONNXTensorElementDataType type) {
    switch (type) {
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT: return "f32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32: return "i32";
        case ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64: return "i64";
        default: return std::format("type {}", static_cast<int>(type));
    }
}

// A float input of shape [-1, 80, -1] whose outer axes are named B and T gives: Tensor { ty: f32,
// dimensions: [-1, 80, -1], dimension_symbols: [Some("B"), None, Some("T")] }. An empty symbol
// stands for an axis without a name.
std::string debug_type(const ParakeetModel::InputInfo& input) {
    if (!input.is_tensor) return "Other";
    std::string dims;
    for (std::size_t i = 0; i < input.dims.size(); ++i) {
        if (i) dims += ", ";
        dims += std::to_string(input.dims[i]);
    }
    std::string names;
    for (std::size_t i = 0; i < input.symbolic_dims.size(); ++i) {
        if (i) names += ", ";
        names += input.symbolic_dims[i].empty() ? "None" : std::format("Some(\"{}\")", input.symbolic_dims[i]);
    }
    return std::format("Tensor {{ ty: {}, dimensions: [{}], dimension_symbols: [{}] }}", element_type_name(input.element_type),
                       dims, names);
}

// Gives "[1, 80, 200]" for three axes and "[]" for a scalar's empty shape.
std::string shape_text(std::span<const std::int64_t> shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

// Wraps the array's buffer without copying it, so the array must stay alive and must not
// reallocate while the value is in use. The const_cast is there because CreateTensor takes a
// mutable pointer; these values are only passed as run inputs.
template <class T>
Ort::Value tensor_view(const Array<T>& array) {
    return Ort::Value::CreateTensor<T>(cpu_memory(), const_cast<T*>(array.data.data()), array.data.size(),
                                       array.shape.data(), array.shape.size());
}

// For data that carries no shape of its own. The product of the shape must not exceed data.size(),
// or ONNX Runtime refuses to create the tensor. The data is borrowed here too.
template <class T>
Ort::Value tensor_view(std::span<const T> data, std::span<const std::int64_t> shape) {
    return Ort::Value::CreateTensor<T>(cpu_memory(), const_cast<T*>(data.data()), data.size(), shape.data(),
                                       shape.size());
}

// The last branch takes every type that is not float or int32 as a 64-bit integer, so a new
// element type needs a branch of its own before it.
template <class T>
constexpr ONNXTensorElementDataType element_type_of() {
    if constexpr (std::is_same_v<T, float>) return ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    else if constexpr (std::is_same_v<T, std::int32_t>) return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32;
    else return ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64;
}

// Another element type than the one read is an ONNX Runtime error, as
// reading it through the library would be.
template <class T>
std::expected<void, ParakeetError> check_element_type(const Ort::Value& value, std::string_view name) {
    const auto type = value.GetTensorTypeAndShapeInfo().GetElementType();
    if (type != element_type_of<T>())
        return fail(ParakeetError::Kind::Ort, std::format("Output {} has element type {}, expected {}", name,
                                                          element_type_name(type), element_type_name(element_type_of<T>())));
    return {};
}

// Copies an output into an owned array.
template <class T>
std::expected<Array<T>, ParakeetError> owned(const Ort::Value& value, std::string_view name) {
    // The type is checked before the buffer is read as T. The copy is needed because the data
    // pointer belongs to the value and ends with it.
    if (auto checked = check_element_type<T>(value, name); !checked) return std::unexpected(std::move(checked.error()));
    auto info = value.GetTensorTypeAndShapeInfo();
    Array<T> array;
    array.shape = info.GetShape();
    const std::size_t count = info.GetElementCount();
    const T* data = value.GetTensorData<T>();
    array.data.assign(data, data + count);
    return array;
}

using Session = ParakeetModel::Session;

// Pairs a run's values with the names they were asked for: values[i] belongs to names[i], since
// ONNX Runtime returns outputs in the requested order. The names are only a span, so the array
// behind it must outlive this object; the callers use static arrays for that.
struct Outputs {
    std::span<const char* const> names;  // string literals
    std::vector<Ort::Value> values;

    // The name must be one of those requested from run, because the search has no end check.
    Ort::Value& operator[](std::string_view name) {
        std::size_t i = 0;
        while (names[i] != name) ++i;
        return values[i];
    }
    // Shares the search above; the const_cast changes nothing, as the lookup only reads and the
    // result is const again.
    const Ort::Value& operator[](std::string_view name) const { return const_cast<Outputs&>(*this)[name]; }
};

// Runs with named inputs; asks only for outputs the session has, in the
// order given, so a missing one is reported by name.
std::expected<Outputs, ParakeetError> run(const Session& session, std::span<const char* const> input_names,
                                          std::span<Ort::Value> inputs, std::span<const char* const> output_names) {
    // Checked before the run, so a model with the wrong outputs costs no inference. Input names
    // are not checked here: one the session does not know fails inside Run and comes back as an
    // Ort error.
    for (const char* name : output_names)
        if (std::ranges::find(session.outputs, std::string_view(name)) == session.outputs.end())
            return fail(ParakeetError::Kind::OutputNotFound, name);
    try {
        auto values = session.session->Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                                           output_names.data(), output_names.size());
        return Outputs{output_names, std::move(values)};
    } catch (const std::exception& error) {
        return ort_failure(error);
    }
}

}  // namespace

// Picks the model file, opens a session on it and records the names and types of its inputs and
// outputs, which run and create_decoder_state look up later. A failure on the way discards the
// partly filled session.
std::expected<Session, ParakeetError> ParakeetModel::init_session(const std::filesystem::path& model_dir,
                                                                   std::string_view name, bool quantized,
                                                                   Threads threads) {
    std::string file_name;
    if (quantized) {
        file_name = std::format("{}.int8.onnx", name);
        std::error_code ignored;
        // The error_code overload does not throw, and a failed lookup counts as an absent file.
        // For "encoder-model" this tries encoder-model.int8.onnx and falls back to
        // encoder-model.onnx. The regular file is not looked up first; if it is missing, opening
        // the session reports it.
        if (std::filesystem::exists(model_dir / file_name, ignored)) {
            log_info(parakeet_model_log_target, "Loading quantized model from {}...", file_name);
        } else {
            file_name = std::format("{}.onnx", name);
            log_info(parakeet_model_log_target, "Quantized model not found, loading regular model from {}...", file_name);
        }
    } else {
        file_name = std::format("{}.onnx", name);
        log_info(parakeet_model_log_target, "Loading model from {}...", file_name);
    }

    Session session;
    try {
        Ort::SessionOptions options;
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        // Missing providers are skipped; the CPU provider is always there.
        try {
            options.AppendExecutionProvider("CoreML", std::unordered_map<std::string, std::string>{});
        } catch (const Ort::Exception&) {
        }
        // Without the arena, memory used during a run goes back to the allocator instead of
        // staying reserved by the session.
        options.DisableCpuMemArena();
        options.SetExecutionMode(ExecutionMode::ORT_SEQUENTIAL);
        // For Pool the option stays unset, which leaves the library's default pool size in place.
        if (threads == Threads::Caller) options.SetIntraOpNumThreads(1);
        // Spinning threads hold cores that other programs, or the session's
        // own descheduled threads, need.
        options.AddConfigEntry("session.intra_op.allow_spinning", "0");
        const std::filesystem::path path = model_dir / file_name;
        session.session = std::make_unique<Ort::Session>(ort_env(), path.c_str(), options);

        Ort::AllocatorWithDefaultOptions allocator;
        for (std::size_t i = 0; i < session.session->GetInputCount(); ++i) {
            InputInfo input;
            // The allocated name is a temporary that frees itself at the end of the statement, so
            // it has to be copied into the string right here.
            input.name = session.session->GetInputNameAllocated(i, allocator).get();
            auto type = session.session->GetInputTypeInfo(i);
            input.is_tensor = type.GetONNXType() == ONNX_TYPE_TENSOR;
            if (input.is_tensor) {
                // This is a view into type, so type must live until the dimensions and symbols
                // have been copied out.
                auto tensor = type.GetTensorTypeAndShapeInfo();
                input.element_type = tensor.GetElementType();
                input.dims = tensor.GetShape();
                // Unnamed axes are stored as empty strings, which keeps symbolic_dims lined up
                // with dims index by index.
                for (const char* symbol : tensor.GetSymbolicDimensions()) input.symbolic_dims.emplace_back(symbol ? symbol : "");
            }
            session.inputs.push_back(std::move(input));
        }
        for (std::size_t i = 0; i < session.session->GetOutputCount(); ++i)
            session.outputs.emplace_back(session.session->GetOutputNameAllocated(i, allocator).get());
    } catch (const std::exception& error) {
        return ort_failure(error);
    }
    for (const auto& input : session.inputs)
        log_info(parakeet_model_log_target, "Model '{}' input: name={}, type={}", file_name, input.name, debug_type(input));
    return session;
}

// Loads everything into locals and moves it into the model only once all parts have succeeded. On
// an early return the model still has no encoder session, so its destructor logs nothing.
std::expected<ParakeetModel, ParakeetError> ParakeetModel::create(const std::filesystem::path& model_dir, bool quantized) {
    ParakeetModel model;
    auto encoder = init_session(model_dir, "encoder-model", quantized, Threads::Pool);
    if (!encoder) return std::unexpected(std::move(encoder.error()));
    auto decoder_joint = init_session(model_dir, "decoder_joint-model", quantized, Threads::Caller);
    if (!decoder_joint) return std::unexpected(std::move(decoder_joint.error()));
    // The preprocessor is asked for as a regular model whatever the quantized flag says.
    auto preprocessor = init_session(model_dir, "nemo128", false, Threads::Pool);
    if (!preprocessor) return std::unexpected(std::move(preprocessor.error()));

    std::ifstream file(model_dir / "vocab.txt", std::ios::binary);
    if (!file) return fail(ParakeetError::Kind::Io, os_error_text(errno));
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) return fail(ParakeetError::Kind::Io, "failed to read vocab.txt");
    // The whole file is rejected on malformed UTF-8, before any token is taken from it.
    if (find_utf8_error(text)) return fail(ParakeetError::Kind::Io, "stream did not contain valid UTF-8");
    auto vocabulary = parse_vocabulary(text);
    if (!vocabulary) return std::unexpected(std::move(vocabulary.error()));
    log_info(parakeet_model_log_target, "Loaded vocabulary with {} tokens, blank_idx={}", vocabulary->tokens.size(),
             vocabulary->blank_idx);

    model.encoder_ = std::move(*encoder);
    model.decoder_joint_ = std::move(*decoder_joint);
    model.preprocessor_ = std::move(*preprocessor);
    model.vocabulary_ = std::move(*vocabulary);
    return model;
}

// A model that was moved from, or never completed, has a null encoder session. The check keeps the
// message to the model that really holds the networks.
ParakeetModel::~ParakeetModel() {
    if (encoder_.session)
        log_debug(parakeet_model_log_target, "Dropping ParakeetModel with {} vocab tokens", vocabulary_.tokens.size());
}

namespace {

// The preprocessor's run; its outputs stay in ONNX Runtime's tensors.
std::expected<Outputs, ParakeetError> run_preprocessor(const Session& preprocessor, std::span<Ort::Value> inputs) {
    log_trace(parakeet_model_log_target, "Running preprocessor inference...");
    static constexpr const char* names[] = {"waveforms", "waveforms_lens"};
    // Static because the returned Outputs keeps a span over this array after the function has
    // ended.
    static constexpr const char* output_names[] = {"features", "features_lens"};
    auto outputs = run(preprocessor, names, inputs, output_names);
    if (!outputs) return outputs;
    if (auto checked = check_element_type<float>((*outputs)["features"], "features"); !checked)
        return std::unexpected(std::move(checked.error()));
    if (auto checked = check_element_type<std::int64_t>((*outputs)["features_lens"], "features_lens"); !checked)
        return std::unexpected(std::move(checked.error()));
    return outputs;
}

// The encoder's run; "outputs" is checked to be [B, D, T] and left in place.
std::expected<Outputs, ParakeetError> run_encoder(const Session& encoder, std::span<Ort::Value> inputs) {
    log_trace(parakeet_model_log_target, "Running encoder inference...");
    static constexpr const char* names[] = {"audio_signal", "length"};
    static constexpr const char* output_names[] = {"outputs", "encoded_lengths"};
    auto outputs = run(encoder, names, inputs, output_names);
    if (!outputs) return outputs;
    const Ort::Value& encoded = (*outputs)["outputs"];
    if (auto checked = check_element_type<float>(encoded, "outputs"); !checked) return std::unexpected(std::move(checked.error()));
    if (auto checked = check_element_type<std::int64_t>((*outputs)["encoded_lengths"], "encoded_lengths"); !checked)
        return std::unexpected(std::move(checked.error()));
    const auto shape = encoded.GetTensorTypeAndShapeInfo().GetShape();
    // Callers index shape[0] to shape[2] without checking again, so any other number of axes has
    // to stop here.
    if (shape.size() != 3)
        return fail(ParakeetError::Kind::Shape,
                    std::format("encoder outputs have shape {}, expected 3 axes", shape_text(shape)));
    return outputs;
}

// Does no type check: the value must already be known to hold floats, as run_encoder ensures for
// "outputs". The span is valid only while the value lives.
std::span<const float> float_data(const Ort::Value& value) {
    return {value.GetTensorData<float>(), value.GetTensorTypeAndShapeInfo().GetElementCount()};
}

}  // namespace

// Copies both outputs into owned arrays, because ONNX Runtime's tensors are released when the
// function returns.
std::expected<std::pair<Array<float>, Array<std::int64_t>>, ParakeetError> ParakeetModel::preprocess(
    const Array<float>& waveforms, const Array<std::int64_t>& lengths) const {
    try {
        std::array<Ort::Value, 2> inputs = {tensor_view(waveforms), tensor_view(lengths)};
        auto outputs = run_preprocessor(preprocessor_, inputs);
        if (!outputs) return std::unexpected(std::move(outputs.error()));
        auto features = owned<float>((*outputs)["features"], "features");
        if (!features) return std::unexpected(std::move(features.error()));
        auto feature_lengths = owned<std::int64_t>((*outputs)["features_lens"], "features_lens");
        if (!feature_lengths) return std::unexpected(std::move(feature_lengths.error()));
        return std::pair{std::move(*features), std::move(*feature_lengths)};
    } catch (const std::exception& error) {
        return ort_failure(error);
    }
}

std::expected<std::pair<Array<float>, Array<std::int64_t>>, ParakeetError> ParakeetModel::encode(
    const Array<float>& features, const Array<std::int64_t>& lengths) const {
    try {
        std::array<Ort::Value, 2> inputs = {tensor_view(features), tensor_view(lengths)};
        auto outputs = run_encoder(encoder_, inputs);
        if (!outputs) return std::unexpected(std::move(outputs.error()));
        auto encoded_lengths = owned<std::int64_t>((*outputs)["encoded_lengths"], "encoded_lengths");
        if (!encoded_lengths) return std::unexpected(std::move(encoded_lengths.error()));

        // [B, D, T] -> [B, T, D]
        const Ort::Value& encoded = (*outputs)["outputs"];
        const auto shape = encoded.GetTensorTypeAndShapeInfo().GetShape();
        const std::span<const float> data = float_data(encoded);
        const auto batch = static_cast<std::size_t>(shape[0]);
        const auto width = static_cast<std::size_t>(shape[1]);
        const auto frames = static_cast<std::size_t>(shape[2]);
        // With D = 2 and T = 3, the input 0 1 2 3 4 5 holds one row per channel and becomes 0 3 1
        // 4 2 5, one row per frame. The value for d = 1, t = 0 is read at (0 * 2 + 1) * 3 + 0 = 3
        // and written at (0 * 3 + 0) * 2 + 1 = 1.
        Array<float> reordered{{shape[0], shape[2], shape[1]}, std::vector<float>(data.size())};
        for (std::size_t b = 0; b < batch; ++b)
            for (std::size_t d = 0; d < width; ++d)
                for (std::size_t t = 0; t < frames; ++t)
                    reordered.data[(b * frames + t) * width + d] = data[(b * width + d) * frames + t];
        return std::pair{std::move(reordered), std::move(*encoded_lengths)};
    } catch (const std::exception& error) {
        return ort_failure(error);
    }
}

// Builds the all-zero state that decoding starts from, sized from the shapes the decoder-joint
// session declares. It reads only the recorded input info and runs no network.
std::expected<DecoderState, ParakeetError> ParakeetModel::create_decoder_state() const {
    std::array<Array<float>, 2> states;
    constexpr std::array<std::string_view, 2> names = {"input_states_1", "input_states_2"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto input = std::ranges::find(decoder_joint_.inputs, names[i], &InputInfo::name);
        if (input == decoder_joint_.inputs.end()) return fail(ParakeetError::Kind::InputNotFound, std::string(names[i]));
        // Sizes other than the batch must be fixed: a symbolic one would read
        // as a negative size.
        if (!input->is_tensor || input->dims.size() < 3 || input->dims[0] <= 0 || input->dims[2] <= 0)
            return fail(ParakeetError::Kind::TensorShape, std::string(names[i]));
        // The middle axis is the batch, set to 1 because recordings are decoded one at a time.
        // Declared dims of [2, -1, 640] give the shape [2, 1, 640] and 2 * 640 = 1280 zeros.
        states[i].shape = {input->dims[0], 1, input->dims[2]};
        states[i].data.assign(static_cast<std::size_t>(input->dims[0] * input->dims[2]), 0.0f);
    }
    return DecoderState{std::move(states[0]), std::move(states[1])};
}

// Scores one encoder frame given the last token and the decoder state. The state passed in is left
// unchanged and the new one is returned beside the logits, so the caller can choose which of the
// two to go on with.
std::expected<std::pair<Array<float>, DecoderState>, ParakeetError> ParakeetModel::decode_step(
    std::span<const std::int32_t> tokens, const DecoderState& state, std::span<const float> frame) const {
    log_trace(parakeet_model_log_target, "Running decoder inference...");
    try {
        // Only the latest token is fed in, since earlier ones act through the state. Before the
        // first token the blank takes its place. Both locals are borrowed by the input tensors, so
        // they must stay in scope until the run is over.
        std::int32_t last = tokens.empty() ? vocabulary_.blank_idx : tokens.back();
        std::int32_t target_length = 1;
        // One batch item, the frame's values as channels and a single time step: the encoder's [B,
        // D, T] layout with B = T = 1.
        const std::array<std::int64_t, 3> frame_shape = {1, static_cast<std::int64_t>(frame.size()), 1};
        const std::array<std::int64_t, 2> target_shape = {1, 1};
        const std::array<std::int64_t, 1> length_shape = {1};
        static constexpr const char* names[] = {"encoder_outputs", "targets", "target_length", "input_states_1",
                                                "input_states_2"};
        static constexpr const char* output_names[] = {"outputs", "output_states_1", "output_states_2"};
        // Runs once per decoding step: inputs, names and the logits copy are
        // kept to what the run needs.
        std::array<Ort::Value, 5> inputs = {tensor_view<float>(frame, frame_shape),
                                            tensor_view<std::int32_t>(std::span(&last, 1), target_shape),
                                            tensor_view<std::int32_t>(std::span(&target_length, 1), length_shape),
                                            tensor_view(state.first), tensor_view(state.second)};
        auto outputs = run(decoder_joint_, names, inputs, output_names);
        if (!outputs) return std::unexpected(std::move(outputs.error()));

        const Ort::Value& logits = (*outputs)["outputs"];
        if (auto checked = check_element_type<float>(logits, "outputs"); !checked)
            return std::unexpected(std::move(checked.error()));
        const auto logits_info = logits.GetTensorTypeAndShapeInfo();
        const auto logits_shape = logits_info.GetShape();
        // Decided at compile time, so builds without trace logging do not format the shape on each
        // step.
        if constexpr (logging::level_enabled(logging::Level::trace))
            log_trace(parakeet_model_log_target, "Logits shape: {}, vocab_size: {}", shape_text(logits_shape),
                      vocabulary_.tokens.size());
        std::array<Array<float>, 2> states;
        constexpr std::array<std::string_view, 2> state_names = {"output_states_1", "output_states_2"};
        for (std::size_t i = 0; i < 2; ++i) {
            auto out = owned<float>((*outputs)[state_names[i]], state_names[i]);
            if (!out) return std::unexpected(std::move(out.error()));
            // The new states become inputs of the next step, so a wrong number of axes is reported
            // here under the output's name.
            if (out->shape.size() != 3)
                return fail(ParakeetError::Kind::Shape, std::format("{} has shape {}, expected 3 axes", state_names[i],
                                                                    shape_text(out->shape)));
            states[i] = std::move(*out);
        }
        // Keeps the division by the batch size and the begin() + 1 below valid.
        if (logits_shape.empty() || logits_shape[0] < 1)
            return fail(ParakeetError::Kind::Shape, std::format("logits have shape {}", shape_text(logits_shape)));
        // Index 0 of the batch axis.
        const std::size_t row = logits_info.GetElementCount() / static_cast<std::size_t>(logits_shape[0]);
        const float* values = logits.GetTensorData<float>();
        Array<float> first{{logits_shape.begin() + 1, logits_shape.end()}, {values, values + row}};
        return std::pair{std::move(first), DecoderState{std::move(states[0]), std::move(states[1])}};
    } catch (const std::exception& error) {
        return ort_failure(error);
    }
}

std::expected<std::vector<TimestampedResult>, ParakeetError> ParakeetModel::recognize_batch(
    const Array<float>& waveforms, const Array<std::int64_t>& lengths) const {
    // The same runs as preprocess and encode, with the features handed on and
    // the frames read where ONNX Runtime left them: no copy of the recording.
    try {
        std::array<Ort::Value, 2> waveform_inputs = {tensor_view(waveforms), tensor_view(lengths)};
        auto features = run_preprocessor(preprocessor_, waveform_inputs);
        if (!features) return std::unexpected(std::move(features.error()));
        // Moving the values out leaves empty ones behind in features, so they must not be read
        // from there again. The feature tensors now live as long as feature_inputs.
        std::array<Ort::Value, 2> feature_inputs = {std::move((*features)["features"]), std::move((*features)["features_lens"])};
        auto encoded = run_encoder(encoder_, feature_inputs);
        if (!encoded) return std::unexpected(std::move(encoded.error()));
        auto encoded_lengths = owned<std::int64_t>((*encoded)["encoded_lengths"], "encoded_lengths");
        if (!encoded_lengths) return std::unexpected(std::move(encoded_lengths.error()));

        const Ort::Value& output = (*encoded)["outputs"];
        const auto shape = output.GetTensorTypeAndShapeInfo().GetShape();
        // Points into the encoder's output, so encoded has to stay alive until the last row is
        // decoded.
        const std::span<const float> data = float_data(output);
        const auto batch = static_cast<std::size_t>(shape[0]);
        const auto width = static_cast<std::size_t>(shape[1]);
        const auto frames = static_cast<std::size_t>(shape[2]);
        const std::size_t per_item = width * frames;

        const DecodeStep step = [this](std::span<const std::int32_t> tokens, const DecoderState& state,
                                       std::span<const float> frame) { return decode_step(tokens, state, frame); };
        std::vector<TimestampedResult> results;
        // The smaller count is used so that neither the frames nor the lengths are read past their
        // end.
        const std::size_t rows = std::min(batch, encoded_lengths->data.size());
        for (std::size_t b = 0; b < rows; ++b) {
            // Each recording starts from a fresh state, so nothing carries over from the row
            // before. An error in one row ends the whole batch and drops the results gathered so
            // far.
            auto state = create_decoder_state();
            if (!state) return std::unexpected(std::move(state.error()));
            // The frames are still in [D, T] order: values of one frame lie `frames` apart and
            // neighbouring frames lie 1 apart. With width 4 and 3 frames, frame 1 is read at
            // offsets 1, 4, 7 and 10.
            const FrameView view{data.subspan(b * per_item, per_item), frames, width, 1, frames};
            auto result = decode_frames(view, encoded_lengths->data[b], vocabulary_, std::move(*state), step);
            if (!result) return std::unexpected(std::move(result.error()));
            results.push_back(std::move(*result));
        }
        return results;
    } catch (const std::exception& error) {
        return ort_failure(error);
    }
}

std::expected<TimestampedResult, ParakeetError> ParakeetModel::transcribe_samples(std::vector<float> samples) const {
    // Taken before the samples are moved away, as it is needed for both the shape and the length.
    const auto count = static_cast<std::int64_t>(samples.size());
    Array<float> waveforms{{1, count}, std::move(samples)};
    Array<std::int64_t> lengths{{1}, {count}};
    auto results = recognize_batch(waveforms, lengths);
    if (!results) return std::unexpected(std::move(results.error()));
    // Happens when the encoder returns no batch rows or no lengths, since rows is then 0.
    if (results->empty()) return fail(ParakeetError::Kind::Io, "No transcription result returned");
    return std::move(results->front());
}

}  // namespace tovra::speech_engines

