/*
 * Follows a transcription from request to result: a request becomes whisper_full_params, raw
 * segments become joined text with timed segments, and an engine loads a model, transcribes and
 * unloads it. The WhisperTranscript and WhisperParams tests call the conversion functions directly
 * and need no model file, while most WhisperEngineTest cases run a generated model through
 * libwhisper. Failures come back as values whose messages are compared word for word; the
 * exception is a fault thrown inside libwhisper, which passes through the engine.
 */
#include "speech_engines/whisper/whisper_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "speech_engines/whisper_test_models.h"
#include "support/utf8.h"

namespace tovra::speech_engines {
namespace {

using tovra::testing::speech_like_samples;
using tovra::testing::whisper_test_model;
using tovra::testing::WhisperLogCapture;

TEST(WhisperTranscript, JoinsSegmentsTrimsTheTextAndConvertsTimes) {
    // Raw times count hundredths of a second, so 150 and 420 become 1.5 and 4.2. Trimming applies
    // to the joined text alone: " hello" and " world " give "hello world", while both segments
    // keep their spaces.
    const RawWhisperSegment raw[] = {{" hello", 150, 420}, {" world ", 420, 512}};
    auto result = assemble_whisper_transcript(raw);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, "hello world");
    ASSERT_TRUE(result->segments);
    ASSERT_EQ(result->segments->size(), 2u);
    EXPECT_EQ((*result->segments)[0], (TranscriptionSegment{1.5f, 4.2f, " hello"}));
    EXPECT_EQ((*result->segments)[1], (TranscriptionSegment{4.2f, 5.12f, " world "}));

    // No segments is a success: the text is empty and the segment list is present but empty, which
    // differs from an absent list.
    auto none = assemble_whisper_transcript({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->text, "");
    EXPECT_EQ(none->segments, std::vector<TranscriptionSegment>{});
}

TEST(WhisperTranscript, AcceptsACharacterSplitAcrossSegments) {
    // U+0928 is E0 A4 A8: whisper.cpp may end a segment inside it.
    const RawWhisperSegment raw[] = {{" \xE0\xA4", 0, 100}, {"\xA8 x", 100, 200}};
    // UTF-8 has to be checked after joining. E0 A4 is incomplete and A8 is a stray continuation
    // byte, yet together they form one character. The first segment keeps its half, so the text of
    // a single segment need not be valid UTF-8.
    auto result = assemble_whisper_transcript(raw);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->text, "\xE0\xA4\xA8 x");
    EXPECT_EQ((*result->segments)[0].text, " \xE0\xA4");
}

TEST(WhisperTranscript, RefusesIllFormedTextAndNullSegments) {
    const struct {
        // Indexes in the messages count bytes of the joined text: "ab" plus "c" puts FF at 3, and
        // "ok" plus a space puts E0 at 3. The second message has no length because the text ends
        // inside the character.
        std::vector<RawWhisperSegment> raw;
        std::string message;
    } cases[] = {
        {{{"ab", 0, 1}, {"c\xFF", 1, 2}}, "Invalid UTF-8 detected in a string from Whisper. Index: 3, Length: 1."},
        {{{"ok", 0, 1}, {" \xE0\xA4", 1, 2}}, "Invalid UTF-8 detected in a string from Whisper. Index: 3."},
        {{{"ok", 0, 1}, {nullptr, 1, 2}}, "Whisper returned a null pointer."},
    };
    for (const auto& c : cases) {
        auto result = assemble_whisper_transcript(c.raw);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
    }
}

TEST(WhisperParams, SetsTheRequestedFieldsAndKeepsWhisperDefaultsForTheRest) {
    WhisperInferenceParams requested;
    requested.language = "kn";
    requested.translate = true;
    requested.initial_prompt = "prompt";
    requested.beam_size = 2;
    requested.patience = 1.0f;
    requested.no_speech_thold = 0.3f;
    requested.suppress_nst = false;
    requested.print_progress = true;
    auto full = whisper_full_params_for(requested);
    ASSERT_TRUE(full);
    // Expected values for the fields a request does not set are read from libwhisper itself, so a
    // change of its defaults does not break the test.
    const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_EQ(full->strategy, WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_EQ(full->beam_search.beam_size, 2);
    EXPECT_EQ(full->beam_search.patience, 1.0f);
    EXPECT_EQ(full->greedy.best_of, defaults.greedy.best_of);
    // whisper_full_params holds its strings as plain char pointers, so the text is compared here
    // and not the addresses.
    EXPECT_STREQ(full->language, "kn");
    EXPECT_STREQ(full->initial_prompt, "prompt");
    EXPECT_TRUE(full->translate);
    EXPECT_TRUE(full->print_progress);
    // These flags stay off although the request asks for progress output: each print setting is
    // independent of the others.
    EXPECT_FALSE(full->print_special || full->print_realtime || full->print_timestamps);
    EXPECT_TRUE(full->suppress_blank);
    EXPECT_FALSE(full->suppress_nst);
    EXPECT_EQ(full->no_speech_thold, 0.3f);
    EXPECT_EQ(full->n_threads, defaults.n_threads);
    EXPECT_EQ(full->temperature_inc, defaults.temperature_inc);
    EXPECT_EQ(full->entropy_thold, defaults.entropy_thold);
    EXPECT_EQ(full->no_context, defaults.no_context);
    EXPECT_EQ(full->no_timestamps, defaults.no_timestamps);
}

TEST(WhisperParams, DefaultsAndGreedyDecoding) {
    auto defaults = whisper_full_params_for({});
    ASSERT_TRUE(defaults);
    // An empty request still carries a patience, -1, and that selects beam search, here with three
    // beams.
    EXPECT_EQ(defaults->strategy, WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_EQ(defaults->beam_search.beam_size, 3);
    EXPECT_EQ(defaults->beam_search.patience, -1.0f);
    EXPECT_EQ(defaults->language, nullptr);
    EXPECT_EQ(defaults->initial_prompt, nullptr);
    EXPECT_FALSE(defaults->translate);
    EXPECT_EQ(defaults->no_speech_thold, 0.2f);

    WhisperInferenceParams greedy;
    // Patience decides the strategy. Without it decoding is greedy, and beam_size is passed on as
    // best_of, so the 4 turns up there.
    greedy.patience.reset();
    greedy.beam_size = 4;
    auto full = whisper_full_params_for(greedy);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->strategy, WHISPER_SAMPLING_GREEDY);
    EXPECT_EQ(full->greedy.best_of, 4);

    WhisperInferenceParams with_nul;
    // The explicit length of 3 keeps the embedded null; built from the literal alone, the string
    // would end after "e". A C string would be cut at that point too, so the request is refused
    // with the byte offset 1.
    with_nul.language = std::string("e\0n", 3);
    auto refused = whisper_full_params_for(with_nul);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "A null byte was detected in a user-provided string. Index: 1");
}

class WhisperEngineTest : public ::testing::Test {
protected:
    // Three seconds at 16 kHz, which makes 48000 samples.
    static std::vector<float> samples() { return speech_like_samples(3.0); }
};

TEST_F(WhisperEngineTest, RefusesToTranscribeWithoutAModel) {
    WhisperEngine engine;
    auto result = engine.transcribe_samples(samples(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Model not loaded. Call load_model() first.");
}

TEST_F(WhisperEngineTest, ModelsThatCannotBeLoadedLeaveTheEngineAsItWas) {
    const auto folder = std::filesystem::path(TOVRA_TEST_BINARY_DIR) / "fixtures" / "whisper";
    const auto garbage = folder / "not-a-model.bin";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // engine opens the file.
    std::ofstream(garbage) << "this is not a GGML file";

    WhisperEngine engine;
    ASSERT_TRUE(engine.load_model_with_params(whisper_test_model("multilingual"), {}));
    // A missing file, a folder and a file with the wrong content all end in the same message, so
    // callers cannot tell the causes apart by it.
    for (const std::string& path : {(folder / "missing.bin").string(), folder.string(), garbage.string()}) {
        auto loaded = engine.load_model_with_params(path, {.use_gpu = true});
        ASSERT_FALSE(loaded) << path;
        EXPECT_EQ(loaded.error().message, "Failed to create a new whisper context.");
    }
    // The length 8 covers "/tmp/a", the null and "b"; the null is at byte 6. This path gets its
    // own message, unlike the load failures above.
    auto with_nul = engine.load_model_with_params(std::string("/tmp/a\0b", 8), {});
    ASSERT_FALSE(with_nul);
    EXPECT_EQ(with_nul.error().message, "A null byte was detected in a user-provided string. Index: 6");

    // Four failed loads must not disturb the model loaded at the start: its path is still reported
    // and it still transcribes.
    EXPECT_EQ(engine.loaded_model_path(), whisper_test_model("multilingual"));
    EXPECT_TRUE(engine.transcribe_samples(samples(), std::nullopt));
}

TEST_F(WhisperEngineTest, TranscribesUnloadsAndLoadsAgain) {
    WhisperEngine engine;
    ASSERT_TRUE(engine.load_model_with_params(whisper_test_model("multilingual"), {}));

    // Asked while a model is loaded, so the refusal can only concern the empty buffer.
    auto empty = engine.transcribe_samples({}, std::nullopt);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "Input sample buffer was empty.");

    auto result = engine.transcribe_samples(samples(), std::nullopt);
    ASSERT_TRUE(result) << result.error().message;
    ASSERT_TRUE(result->segments);
    // The test models' words are not fixed here. The test checks instead that the full text equals
    // the segments joined in order and then trimmed.
    std::string joined;
    for (const auto& segment : *result->segments) {
        EXPECT_LE(segment.start, segment.end);
        joined += segment.text;
    }
    EXPECT_EQ(result->text, trim_white_space(joined));

    engine.unload_model();
    // Unloading clears the path as well, and the engine then answers as one that has not loaded a
    // model yet.
    EXPECT_EQ(engine.loaded_model_path(), std::nullopt);
    auto unloaded = engine.transcribe_samples(samples(), std::nullopt);
    ASSERT_FALSE(unloaded);
    EXPECT_EQ(unloaded.error().message, "Model not loaded. Call load_model() first.");

    ASSERT_TRUE(engine.load_model_with_params(whisper_test_model("en"), {}));
    EXPECT_TRUE(engine.transcribe_samples(samples(), std::nullopt));
}

TEST_F(WhisperEngineTest, DetectsTheLanguageOnlyWhenNoneIsGiven) {
    WhisperEngine engine;
    ASSERT_TRUE(engine.load_model_with_params(whisper_test_model("multilingual"), {}));
    // Created after the load, so it collects lines from the transcriptions alone. It registers
    // itself as libwhisper's global log callback and its destructor resets that, so two captures
    // must not be alive at once.
    WhisperLogCapture log;

    ASSERT_TRUE(engine.transcribe_samples(samples(), std::nullopt));
    EXPECT_EQ(log.language_detections(), 1u);

    WhisperInferenceParams german;
    german.language = "de";
    german.translate = true;
    ASSERT_TRUE(engine.transcribe_samples(samples(), german));
    // The count runs over the whole capture: still 1 means that the second run, with its language
    // given, added no detection.
    EXPECT_EQ(log.language_detections(), 1u);
}

TEST_F(WhisperEngineTest, AFaultInsideWhisperEscapesAndLeavesTheEngineUsable) {
    // This model lacks the blank token that blank suppression looks up.
    WhisperEngine engine;
    ASSERT_TRUE(engine.load_model_with_params(whisper_test_model("no-space-token"), {}));
    // The engine neither catches the exception nor turns it into an error value, so callers must
    // be ready for both kinds of failure.
    EXPECT_THROW((void)engine.transcribe_samples(samples(), std::nullopt), std::out_of_range);

    WhisperInferenceParams no_blank_suppression;
    // Without blank suppression the failing lookup is skipped, so the same engine and the same
    // loaded model now succeed. This shows that the exception left no half-finished state behind.
    no_blank_suppression.suppress_blank = false;
    EXPECT_TRUE(engine.transcribe_samples(samples(), no_blank_suppression));
}

}  // namespace
}  // namespace tovra::speech_engines
