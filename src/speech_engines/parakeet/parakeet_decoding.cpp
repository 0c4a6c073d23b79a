/*
 * Turns encoder frames into tokens by running the step function on one frame at a time and taking
 * the highest logit. A blank moves on to the next frame; another token is recorded with its frame,
 * and the same frame is tried again with the new state. greedy_decode wraps contiguous frames in a
 * FrameView and hands them to decode_frames, which does the search and builds the text and times.
 */
#include "speech_engines/parakeet/parakeet_decoding.h"

#include <algorithm>

#include "support/logging/logging.h"

namespace tovra::speech_engines {
namespace {

using logging::log_trace;

// Bounds the loop: a network that never gives a blank would otherwise stay on one frame forever.
constexpr std::size_t max_symbols_per_frame = 10;
constexpr float seconds_per_frame = 0.08f;

}  // namespace

// The negated comparison is what lets ties and NaN replace the best: {2, 5, 5} gives 2. After a
// NaN, the next value replaces it in turn, since comparing with NaN is false.
std::ptrdiff_t argmax_last_wins(std::span<const float> values) {
    if (values.empty()) return -1;
    std::size_t best = 0;
    float best_value = values[0];
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (!(best_value > values[i])) {
            best = i;
            best_value = values[i];
        }
    }
    return static_cast<std::ptrdiff_t>(best);
}

std::expected<TimestampedResult, ParakeetError> decode_frames(const FrameView& frames, std::int64_t length,
                                                              const Vocabulary& vocabulary, DecoderState initial,
                                                              const DecodeStep& step) {
    // A reported length beyond the frames returned would read past them.
    const std::size_t frames_to_decode = std::min(static_cast<std::size_t>(static_cast<std::uint64_t>(length)), frames.count);
    const std::size_t vocab_size = vocabulary.tokens.size();

    DecoderState state = std::move(initial);
    std::vector<std::int32_t> token_ids;
    std::vector<std::size_t> token_frames;
    // Strided frames are gathered once per frame, not once per run.
    std::vector<float> gathered(frames.value_stride == 1 ? 0 : frames.width);
    // Starts at an index t never has inside the loop, so the first strided frame is always
    // gathered.
    std::size_t gathered_frame = frames_to_decode;
    std::size_t t = 0;
    std::size_t symbols = 0;
    while (t < frames_to_decode) {
        std::span<const float> frame;
        if (frames.value_stride == 1) {
            frame = frames.data.subspan(t * frames.frame_stride, frames.width);
        } else {
            if (gathered_frame != t) {
                for (std::size_t d = 0; d < frames.width; ++d)
                    gathered[d] = frames.data[t * frames.frame_stride + d * frames.value_stride];
                gathered_frame = t;
            }
            frame = gathered;
        }
        auto stepped = step(token_ids, state, frame);
        if (!stepped) return std::unexpected(std::move(stepped.error()));
        std::span<const float> logits = stepped->first.data;
        // Outputs past the vocabulary are duration scores; left in, they could win the argmax and
        // give an id with no token.
        if (logits.size() > vocab_size) {
            log_trace(parakeet_model_log_target, "TDT model detected: splitting {} logits into vocab({}) + duration",
                      logits.size(), vocab_size);
            logits = logits.first(vocab_size);
        }
        const std::ptrdiff_t best = argmax_last_wins(logits);
        const std::int32_t token = best < 0 ? vocabulary.blank_idx : static_cast<std::int32_t>(best);
        // The stepped state is dropped on a blank, so the next frame starts from the state after
        // the last real token.
        if (token == vocabulary.blank_idx) {
            ++t;
            symbols = 0;
            continue;
        }
        state = std::move(stepped->second);
        token_ids.push_back(token);
        token_frames.push_back(t);
        // Counts tokens on this frame only; the tenth forces a move to the next frame.
        if (++symbols == max_symbols_per_frame) {
            ++t;
            symbols = 0;
        }
    }

    TimestampedResult result;
    std::string joined;
    for (const std::int32_t id : token_ids) {
        // Ids come from logits cut to vocab_size, so none is dropped here and tokens stay paired
        // with timestamps by index.
        if (id < 0 || static_cast<std::size_t>(id) >= vocab_size) continue;
        joined += vocabulary.tokens[static_cast<std::size_t>(id)];
        result.tokens.push_back(vocabulary.tokens[static_cast<std::size_t>(id)]);
    }
    result.text = clean_transcript_text(joined);
    // A token found on frame 25 starts at 2.0 s.
    for (const std::size_t frame : token_frames) result.timestamps.push_back(static_cast<float>(frame) * seconds_per_frame);
    return result;
}

std::expected<TimestampedResult, ParakeetError> greedy_decode(std::span<const float> frames, std::size_t frame_width,
                                                              std::int64_t length, const Vocabulary& vocabulary,
                                                              DecoderState initial, const DecodeStep& step) {
    // A zero width gives zero frames, which avoids the division and returns an empty result
    // without running step.
    const FrameView view{frames, frame_width == 0 ? 0 : frames.size() / frame_width, frame_width, frame_width, 1};
    return decode_frames(view, length, vocabulary, std::move(initial), step);
}

}  // namespace tovra::speech_engines
