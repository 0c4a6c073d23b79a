#pragma once
// The greedy transducer search over a Parakeet model's encoder frames; the
// decoder-joint network is reached through a step function.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "speech_engines/parakeet/parakeet_error.h"
#include "speech_engines/parakeet/parakeet_vocabulary.h"

namespace tovra::speech_engines {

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

// Index of the largest value; among equal values the last wins, and NaN
// takes the place of the best. None for no values.
std::ptrdiff_t argmax_last_wins(std::span<const float> values);

// One decoder-joint run: (token ids so far, state, frame) -> (logits, state).
using DecodeStep = std::function<std::expected<std::pair<Array<float>, DecoderState>, ParakeetError>(
    std::span<const std::int32_t>, const DecoderState&, std::span<const float>)>;

// Greedy search over the first `length` frames (clamped to the frames
// given), at most 10 tokens per frame, starting from `initial`.
std::expected<TimestampedResult, ParakeetError> greedy_decode(std::span<const float> frames, std::size_t frame_width,
                                                              std::int64_t length, const Vocabulary& vocabulary,
                                                              DecoderState initial, const DecodeStep& step);

// An utterance's encoder frames read in place: value d of frame t sits at
// t * frame_stride + d * value_stride. The encoder returns [D, T] per batch
// item; reading it where it lies spares a transposed copy of every
// recording, whose size makes the allocator hand memory back to the system
// and fault it in again on each call.
struct FrameView {
    std::span<const float> data;
    std::size_t count = 0;
    std::size_t width = 0;
    std::size_t frame_stride = 0;
    std::size_t value_stride = 1;
};

// The greedy search over frames read in place.
std::expected<TimestampedResult, ParakeetError> decode_frames(const FrameView& frames, std::int64_t length,
                                                              const Vocabulary& vocabulary, DecoderState initial,
                                                              const DecodeStep& step);

}  // namespace tovra::speech_engines
