#pragma once
// Parakeet TDT models on ONNX Runtime: a folder with a preprocessor, an
// encoder and a combined decoder-joint network plus "vocab.txt", and the
// greedy transducer search over them. A model has no locks; it is used by
// one thread at a time (under the model manager's engine slot).

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovra::speech_engines {

inline constexpr std::string_view parakeet_model_log_target = "vocalith::engines::parakeet::model";

// Ort, Io and Shape show a fixed text; their detail is kept as the source.
struct ParakeetError {
    enum class Kind { Ort, Io, Shape, InputNotFound, OutputNotFound, TensorShape };
    Kind kind;
    std::string detail;  // the source's text, or the tensor name

    std::string display() const;
    bool operator==(const ParakeetError&) const = default;
};

// An owned row-major array.
template <class T>
struct Array {
    std::vector<std::int64_t> shape;
    std::vector<T> data;

    bool operator==(const Array&) const = default;
};

using DecoderState = std::pair<Array<float>, Array<float>>;

struct TimestampedResult {
    std::string text;
    std::vector<float> timestamps;  // start of the emitting frame, seconds
    std::vector<std::string> tokens;

    bool operator==(const TimestampedResult&) const = default;
};

struct Vocabulary {
    std::vector<std::string> tokens;  // indexed by id; unnamed ids are empty
    std::int32_t blank_idx = 0;
};

// Ids above this are taken as damaged data rather than allocated.
inline constexpr std::uint64_t max_vocabulary_id = 1u << 20;

// Parses the text of "vocab.txt": "token id" lines, U+2581 read as a space.
std::expected<Vocabulary, ParakeetError> parse_vocabulary(std::string_view text);

// Index of the largest value; among equal values the last wins, and NaN
// takes the place of the best. None for no values.
std::ptrdiff_t argmax_last_wins(std::span<const float> values);

// Drops a leading white space and white space not before a word, and turns
// white space before a word into one plain space.
std::string clean_transcript_text(std::string_view joined);

// One decoder-joint run: (token ids so far, state, frame) -> (logits, state).
using DecodeStep = std::function<std::expected<std::pair<Array<float>, DecoderState>, ParakeetError>(
    std::span<const std::int32_t>, const DecoderState&, std::span<const float>)>;

// Greedy search over the first `length` frames (clamped to the frames
// given), at most 10 tokens per frame, starting from `initial`.
std::expected<TimestampedResult, ParakeetError> greedy_decode(std::span<const float> frames, std::size_t frame_width,
                                                              std::int64_t length, const Vocabulary& vocabulary,
                                                              DecoderState initial, const DecodeStep& step);

class ParakeetModel {
public:
    struct InputInfo {
        std::string name;
        bool is_tensor = false;
        ONNXTensorElementDataType element_type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
        std::vector<std::int64_t> dims;  // symbolic: -1
        std::vector<std::string> symbolic_dims;
    };

    struct Session {
        std::unique_ptr<Ort::Session> session;
        std::vector<InputInfo> inputs;
        std::vector<std::string> outputs;
    };

    // How a session's runs use threads. Both run sequentially: parallel
    // execution and spinning pool threads collapse when the cores are shared
    // with other programs (bench/parakeet_bench.cpp measures both cases).
    enum class Threads {
        Pool,    // one intra-op thread per core, sleeping when idle: large operators
        Caller,  // the calling thread alone: many tiny runs, too small to split
    };

    static std::expected<ParakeetModel, ParakeetError> create(const std::filesystem::path& model_dir, bool quantized);
    static std::expected<Session, ParakeetError> init_session(const std::filesystem::path& model_dir,
                                                              std::string_view name, bool quantized, Threads threads);

    ParakeetModel(ParakeetModel&&) noexcept = default;
    ParakeetModel& operator=(ParakeetModel&&) noexcept = default;
    ~ParakeetModel();

    std::expected<std::pair<Array<float>, Array<std::int64_t>>, ParakeetError> preprocess(
        const Array<float>& waveforms, const Array<std::int64_t>& lengths) const;
    // Encoder output as [B, T, D].
    std::expected<std::pair<Array<float>, Array<std::int64_t>>, ParakeetError> encode(
        const Array<float>& features, const Array<std::int64_t>& lengths) const;
    std::expected<DecoderState, ParakeetError> create_decoder_state() const;
    std::expected<std::pair<Array<float>, DecoderState>, ParakeetError> decode_step(
        std::span<const std::int32_t> tokens, const DecoderState& state, std::span<const float> frame) const;

    std::expected<std::vector<TimestampedResult>, ParakeetError> recognize_batch(const Array<float>& waveforms,
                                                                                 const Array<std::int64_t>& lengths) const;
    std::expected<TimestampedResult, ParakeetError> transcribe_samples(std::vector<float> samples) const;

    const std::vector<std::string>& vocab() const noexcept { return vocabulary_.tokens; }
    std::size_t vocab_size() const noexcept { return vocabulary_.tokens.size(); }
    std::int32_t blank_idx() const noexcept { return vocabulary_.blank_idx; }

private:
    ParakeetModel() = default;

    Session encoder_;
    Session decoder_joint_;
    Session preprocessor_;
    Vocabulary vocabulary_;
};

}  // namespace tovra::speech_engines
