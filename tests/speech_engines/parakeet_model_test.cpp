/*
 * Checks the steps that turn samples into text, first apart and then together. Samples pass
 * through a preprocessor and an encoder to become frames; greedy decoding then runs the decoder on
 * each frame, feeding back the last emitted token and the decoder state, until a blank or a limit
 * moves it to the next frame. The chosen tokens are joined and their white space cleaned. The
 * decoding loop takes its decoder as a function, so a scripted one can replace the model here. The
 * later tests run small ONNX models from test folders, where failures come back as a ParakeetError
 * with a kind and a detail.
 */
#include "speech_engines/parakeet/parakeet_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "speech_engines/parakeet_test_models.h"

namespace tovra::speech_engines {
namespace {

using Kind = ParakeetError::Kind;
using testing::parakeet_test_model;

// A frame lasts 0.08 seconds, so these tokens were emitted at frames 0, 0, 2 and 3; the first two
// share one frame.
const std::vector<float> hello_timestamps = {0.0f, 0.0f, 2 * 0.08f, 3 * 0.08f};
const std::vector<std::string> hello_tokens = {" Hello", ",", " world", " ."};

TEST(ParakeetVocabulary, ParsesLinesAsTheFileFormatSays) {
    // The id is a token's index in the list. The word marker becomes a space, a plus sign and a
    // carriage return are accepted, and anything after the id is ignored. Lines without an id or
    // with a negative one are skipped. A later line replaces an earlier one: "late" takes slot 4
    // from the first blank, and the last blank sets the index to 7. Ids nobody claims, here 0, 5
    // and 6, hold empty text.
    const auto vocabulary = parse_vocabulary(
        "\xE2\x96\x81the 3\n"
        "tab\t1\n"
        "two  1\n"
        "neg -1\n"
        "single\n"
        "third 2 extra\n"
        "plus +1\r\n"
        "<blk> 4\n"
        "late 4\n"
        "<blk> 7");
    ASSERT_TRUE(vocabulary.has_value());
    EXPECT_EQ(vocabulary->tokens, (std::vector<std::string>{"", "plus", "third", " the", "late", "", "", "<blk>"}));
    EXPECT_EQ(vocabulary->blank_idx, 7);
}

TEST(ParakeetVocabulary, RejectsMissingBlankAndAbsurdIds) {
    struct Case {
        std::string text;
        std::string detail;
    };
    // The list is as long as its largest id requires, so an absurd id must fail instead of
    // claiming memory. The second case is the largest 64-bit value: it still parses and is then
    // refused by range. Without a blank token decoding could not tell when to leave a frame, so
    // that is an error too.
    for (const Case& c : {Case{"a 0\nb 1\n", "Missing <blk> token in vocabulary"},
                          Case{"<blk> 0\nhuge 18446744073709551615\n", "Vocabulary token id 18446744073709551615 is out of range"},
                          Case{"<blk> 0\nbig 1048577\n", "Vocabulary token id 1048577 is out of range"}}) {
        const auto vocabulary = parse_vocabulary(c.text);
        ASSERT_FALSE(vocabulary.has_value()) << c.text;
        EXPECT_EQ(vocabulary.error(), (ParakeetError{Kind::Io, c.detail}));
        // The displayed text depends on the kind alone; the detail is kept apart.
        EXPECT_EQ(vocabulary.error().display(), "I/O error");
    }
    // Beyond 64 bits the id does not parse at all, so the line is skipped.
    EXPECT_TRUE(parse_vocabulary("<blk> 0\nx 99999999999999999999999\n").has_value());
}

TEST(ParakeetDecoding, ArgmaxTakesTheLastOfEqualValuesAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        std::ptrdiff_t expected;
    };
    // Behaves as if the held value stays only while it is strictly greater than the next.
    // Comparisons with NaN are false, so NaN replaces 1.0 and is itself replaced by 0.5, giving
    // index 2. An empty list gives -1.
    for (const Case& c : {Case{{}, -1}, Case{{1.0f, 3.0f, 3.0f, 0.0f}, 2}, Case{{1.0f, nan, 0.5f}, 2},
                          Case{{1.0f, nan}, 1}, Case{{5.0f, 1.0f}, 0}})
        EXPECT_EQ(argmax_last_wins(c.values), c.expected);
}

TEST(ParakeetDecoding, CleansWhiteSpaceAroundWordsAndPunctuation) {
    struct Case {
        std::string_view joined;
        std::string_view cleaned;
    };
    // Leading and trailing white space goes, as does a space before punctuation, and longer runs
    // shrink to one space. Unicode spaces count as white space, while letters outside ASCII count
    // as letters and keep the space before them.
    for (const Case& c : {Case{" Hello, world .", "Hello, world."}, Case{"a\t\tb", "a b"}, Case{"end ", "end"},
                          Case{" \xC3\xA9t\xC3\xA9 \xE0\xA4\xA8", "\xC3\xA9t\xC3\xA9 \xE0\xA4\xA8"},
                          Case{"x \xE2\x80\x83y", "x y"}, Case{"1 2", "1 2"}, Case{"", ""}})
        EXPECT_EQ(clean_transcript_text(c.joined), c.cleaned) << c.joined;
}

// A scripted decoder: for each run, the logits to return; records targets
// and the state it was given.
struct ScriptedStep {
    // One row per run; once the rows are used up, each further run answers blank.
    std::vector<std::vector<float>> logits;
    std::vector<std::int32_t> targets;
    std::vector<float> states_seen;
    std::size_t runs = 0;

    DecodeStep step(std::int32_t blank) {
        // The returned function writes to this object, so the object must outlive it. The frame is
        // ignored: the answer depends on the run number alone.
        return [this, blank](std::span<const std::int32_t> tokens, const DecoderState& state, std::span<const float>) {
            // An empty token list means nothing has been emitted yet, and is recorded as the
            // blank.
            targets.push_back(tokens.empty() ? blank : tokens.back());
            states_seen.push_back(state.first.data[0]);
            std::vector<float> out = runs < logits.size() ? logits[runs] : std::vector<float>{0, 0, 0, 1};
            ++runs;
            DecoderState next = state;
            // Each run returns a state one higher than it was given, so states_seen shows which
            // returned states the decoding loop kept.
            next.first.data[0] += 1.0f;
            return std::expected<std::pair<Array<float>, DecoderState>, ParakeetError>(
                std::pair{Array<float>{{static_cast<std::int64_t>(out.size())}, out}, std::move(next)});
        };
    }
};

// The blank has id 3, matching the scripted fallback row, whose largest value is at index 3.
const Vocabulary small_vocabulary{{" a", "b", " c", "<blk>"}, 3};
DecoderState zero_state() { return {Array<float>{{1, 1, 1}, {0.0f}}, Array<float>{{1, 1, 1}, {0.0f}}}; }
// Two values per frame, the width the decoding tests pass along.
std::vector<float> frames(std::size_t count) { return std::vector<float>(count * 2, 0.0f); }

TEST(ParakeetDecoding, AllBlanksTakeOneRunPerFrame) {
    ScriptedStep scripted;
    const auto data = frames(4);
    const auto result = greedy_decode(data, 2, 4, small_vocabulary, zero_state(), scripted.step(3));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, TimestampedResult{});
    EXPECT_EQ(scripted.runs, 4u);
    // Nothing was emitted, so the target stays the blank in all four runs.
    EXPECT_EQ(scripted.targets, (std::vector<std::int32_t>{3, 3, 3, 3}));
}

TEST(ParakeetDecoding, KeepsStateAndTargetOnlyForEmittedTokens) {
    ScriptedStep scripted;
    // frame 0: a, blank; frames 1, 2: blank; frame 3: c, blank.
    scripted.logits = {{9, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 0, 1}, {0, 0, 9, 1}, {0, 0, 0, 1}};
    const auto data = frames(4);
    const auto result = greedy_decode(data, 2, 4, small_vocabulary, zero_state(), scripted.step(3));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "a c");
    EXPECT_EQ(result->tokens, (std::vector<std::string>{" a", " c"}));
    EXPECT_EQ(result->timestamps, (std::vector<float>{0.0f, 3 * 0.08f}));
    // Each target is the last emitted token: the blank at first, then "a" with id 0 until "c" with
    // id 2 is emitted.
    EXPECT_EQ(scripted.targets, (std::vector<std::int32_t>{3, 0, 0, 0, 0, 2}));
    // The first run turns state 0 into 1, which is kept because it emitted "a". The blank runs
    // after it return 2, but that is thrown away, so they all see 1 until "c" is emitted.
    EXPECT_EQ(scripted.states_seen, (std::vector<float>{0, 1, 1, 1, 1, 2}));
}

TEST(ParakeetDecoding, TenTokensEndAFrameWithoutABlankRun) {
    ScriptedStep scripted;
    // These rows never choose the blank, so only the limit of ten tokens per frame can end frame
    // 0.
    scripted.logits.assign(10, {0, 5, 0, 1});
    const auto data = frames(2);
    const auto result = greedy_decode(data, 2, 2, small_vocabulary, zero_state(), scripted.step(3));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->timestamps, std::vector<float>(10, 0.0f));
    EXPECT_EQ(result->text, "bbbbbbbbbb");
    // Ten runs on frame 0, then one blank run on frame 1 with "b" as target.
    EXPECT_EQ(scripted.runs, 11u);
    // The token emitted last on frame 0 carries over as the target on frame 1.
    EXPECT_EQ(scripted.targets.back(), 1);
}

TEST(ParakeetDecoding, IgnoresDurationLogitsAndClampsTheLength) {
    ScriptedStep scripted;
    // Token logits then durations larger than any of them.
    scripted.logits = {{0, 0, 7, 1, 50, 60}, {0, 0, 0, 1, 50, 60}, {0, 0, 0, 1, 90, 0}};
    const auto data = frames(2);
    // The length claims 40 frames but the data holds two. Decoding stops at the data's end: two
    // runs on frame 0 and one on frame 1.
    const auto result = greedy_decode(data, 2, 40, small_vocabulary, zero_state(), scripted.step(3));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->text, "c");
    EXPECT_EQ(scripted.runs, 3u);

    ScriptedStep none;
    // A length of zero decodes nothing, even though frames are present.
    const auto empty = greedy_decode(data, 2, 0, small_vocabulary, zero_state(), none.step(3));
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(none.runs, 0u);
}

TEST(ParakeetModel, GeneratedModelDecodesAKnownTranscript) {
    auto model = ParakeetModel::create(parakeet_test_model("hello"), true);
    ASSERT_TRUE(model.has_value()) << model.error().display() << ": " << model.error().detail;
    EXPECT_EQ(model->vocab_size(), 6u);
    EXPECT_EQ(model->blank_idx(), 5);
    const auto result = model->transcribe_samples(std::vector<float>(1600, 0.1f));
    ASSERT_TRUE(result.has_value()) << result.error().detail;
    // The times and tokens come from the model's fixed output, not the sound: other sample counts
    // and values in these tests give the same transcript.
    EXPECT_EQ(*result, (TimestampedResult{"Hello, world.", hello_timestamps, hello_tokens}));

    // No samples at all still reach the models as a [1, 0] waveform.
    const auto silent = model->transcribe_samples({});
    ASSERT_TRUE(silent.has_value()) << silent.error().detail;
    EXPECT_EQ(silent->text, "Hello, world.");
}

// transcribe_samples reads the encoder's frames in place; the public steps
// hand them over reordered by time. Both must decode alike.
TEST(ParakeetModel, PublicStepsDecodeLikeTranscription) {
    auto model = ParakeetModel::create(parakeet_test_model("hello"), true);
    ASSERT_TRUE(model.has_value());
    // A batch of one waveform with 160 samples, and its length as a separate array.
    const auto features = model->preprocess({{1, 160}, std::vector<float>(160, 0.0f)}, {{1}, {160}});
    ASSERT_TRUE(features.has_value());
    const auto encoded = model->encode(features->first, features->second);
    ASSERT_TRUE(encoded.has_value());
    // Batch, then time, then values per frame: 5 frames of 64 * 6 * 6 = 2304 values. Time must
    // come before the values, since decoding cuts the flat data into consecutive frames of that
    // width.
    EXPECT_EQ(encoded->first.shape, (std::vector<std::int64_t>{1, 5, 64 * 6 * 6}));
    EXPECT_EQ(encoded->second, (Array<std::int64_t>{{1}, {5}}));
    auto state = model->create_decoder_state();
    ASSERT_TRUE(state.has_value());
    // Holds the model by reference, so it must not be used after the model is gone.
    const DecodeStep step = [&](std::span<const std::int32_t> tokens, const DecoderState& current,
                                std::span<const float> frame) { return model->decode_step(tokens, current, frame); };
    const auto result = greedy_decode(encoded->first.data, 64 * 6 * 6, 5, {model->vocab(), model->blank_idx()},
                                      std::move(*state), step);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (TimestampedResult{"Hello, world.", hello_timestamps, hello_tokens}));
}

TEST(ParakeetModel, PrefersTheEightBitFilesOnlyWhenAskedFor) {
    auto plain = ParakeetModel::create(parakeet_test_model("hello"), false);
    ASSERT_TRUE(plain.has_value());
    const auto result = plain->transcribe_samples(std::vector<float>(160, 0.0f));
    ASSERT_TRUE(result.has_value());
    // The plain files emit other tokens, at frames 1 and 4, so loading the wrong set shows up in
    // the text and the times.
    EXPECT_EQ(*result, (TimestampedResult{"world.", {0.08f, 4 * 0.08f}, {" world", " ."}}));
}

TEST(ParakeetModel, EncodedLengthBeyondTheFramesIsClamped) {
    auto model = ParakeetModel::create(parakeet_test_model("overlong-length"), true);
    ASSERT_TRUE(model.has_value());
    const auto result = model->transcribe_samples(std::vector<float>(160, 0.0f));
    ASSERT_TRUE(result.has_value());
    // The length this model reports must be cut to the frames it really returned, which gives the
    // same result as "hello".
    EXPECT_EQ(*result, (TimestampedResult{"Hello, world.", hello_timestamps, hello_tokens}));
}

TEST(ParakeetModel, DecoderStateHasTheDeclaredSizesAndABatchOfOne) {
    auto model = ParakeetModel::create(parakeet_test_model("hello"), true);
    ASSERT_TRUE(model.has_value());
    const auto state = model->create_decoder_state();
    ASSERT_TRUE(state.has_value());
    // The sizes 2 and 4, and 2 and 3, come from the model's declared inputs; the middle one is the
    // batch, fixed at 1. All values start at zero.
    EXPECT_EQ(state->first, (Array<float>{{2, 1, 4}, std::vector<float>(8, 0.0f)}));
    EXPECT_EQ(state->second, (Array<float>{{2, 1, 3}, std::vector<float>(6, 0.0f)}));

    // Empty token list: the blank is the target, so the first row is read.
    const std::vector<float> frame(64 * 6 * 6, 0.0f);
    const auto step = model->decode_step({}, *state, frame);
    ASSERT_TRUE(step.has_value());
    // Eleven values for a vocabulary of six: the rest are not tokens and must stay out of the
    // choice.
    EXPECT_EQ(step->first.shape, (std::vector<std::int64_t>{1, 1, 11}));
    // The new states are returned with the logits, leaving it to the caller to keep or discard
    // them.
    EXPECT_EQ(step->second.first.data, std::vector<float>(8, 1.0f));
    EXPECT_EQ(step->second.second.data, std::vector<float>(6, 0.5f));
}

TEST(ParakeetModel, SymbolicStateSizesAreRejectedAtTheFirstDecode) {
    auto model = ParakeetModel::create(parakeet_test_model("symbolic-state"), true);
    // Creation succeeds because the state's sizes are first needed when decoding starts; the error
    // then names the input.
    ASSERT_TRUE(model.has_value());
    const auto result = model->transcribe_samples(std::vector<float>(160, 0.0f));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().display(), "Failed to get tensor shape for input: input_states_1");
}

TEST(ParakeetModel, MissingOrBrokenFilesFailToLoad) {
    struct Case {
        std::string folder;
        Kind kind;
    };
    // A missing or damaged ONNX file is an Ort error, while the vocabulary gives an Io error. A
    // folder that does not exist lacks both and reports Ort, so a model file is opened before the
    // vocabulary is read.
    for (const Case& c : {Case{"missing-encoder-model.int8.onnx", Kind::Ort}, Case{"missing-decoder_joint-model.onnx", Kind::Ort},
                          Case{"missing-nemo128.onnx", Kind::Ort}, Case{"missing-vocab.txt", Kind::Io},
                          Case{"broken-encoder-model.int8.onnx", Kind::Ort}, Case{"broken-decoder_joint-model.onnx", Kind::Ort},
                          Case{"broken-nemo128.onnx", Kind::Ort}, Case{"broken-vocab.txt", Kind::Io},
                          Case{"no-such-folder", Kind::Ort}}) {
        const auto model = ParakeetModel::create(parakeet_test_model(c.folder), true);
        ASSERT_FALSE(model.has_value()) << c.folder;
        EXPECT_EQ(model.error().kind, c.kind) << c.folder << ": " << model.error().detail;
    }
}

}  // namespace
}  // namespace tovra::speech_engines
