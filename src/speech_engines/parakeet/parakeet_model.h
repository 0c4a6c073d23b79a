#pragma once
// Parakeet TDT models on ONNX Runtime: a folder with a preprocessor, an
// encoder and a combined decoder-joint network plus "vocab.txt", and the
// runs of those networks that the greedy transducer search
// (parakeet_decoding.h) goes through. A model has no locks; it is used by
// one thread at a time (under the model manager's engine slot).

#include <onnxruntime_cxx_api.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "speech_engines/parakeet/parakeet_decoding.h"
#include "speech_engines/parakeet/parakeet_error.h"
#include "speech_engines/parakeet/parakeet_vocabulary.h"

namespace tovra::speech_engines {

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

