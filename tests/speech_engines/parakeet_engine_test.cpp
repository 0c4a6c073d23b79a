/*
 * Checks how decoded tokens with start times become segments, and how the engine loads, uses and
 * drops a model. Conversion works on plain structs and groups tokens one by one, into words or
 * into sentences. The engine tests load small model folders; the "hello" folder yields different
 * text with and without the quantized option, so a transcript also reveals which model is in use.
 * Transcribing needs a successful load first and fails again after unloading.
 */
#include "speech_engines/parakeet/parakeet_engine.h"

#include <gtest/gtest.h>

#include "speech_engines/parakeet_test_models.h"

namespace tovra::speech_engines {
namespace {

using testing::parakeet_test_model;
using G = TimestampGranularity;

// Takes tokens before times so the cases read naturally; the result struct holds them the other
// way round.
TimestampedResult timed(std::string text, std::vector<std::string> tokens, std::vector<float> times) {
    return {std::move(text), std::move(times), std::move(tokens)};
}

TEST(ParakeetTimestamps, ConvertsAtEachGranularity) {
    struct Case {
        std::string name;
        TimestampedResult result;
        G granularity;
        std::vector<TranscriptionSegment> expected;
    };
    // The comma has no leading space and so joins "Hello", while " ." has one and becomes a word
    // of its own. Sentences join words with spaces, which is why they read "world ." although the
    // text says "world.".
    const auto hello = timed("Hello, world.", {" Hello", ",", " world", " ."}, {0.0f, 0.0f, 0.16f, 0.24f});
    // A segment ends where the next token starts; the last one, having no successor, gets 0.05
    // seconds. A lone space token closes a word, so "undo" ends at 0.2 although "it" starts at
    // 0.3. Any full stop inside a token ends a sentence, even in 3.14. Without tokens only a
    // sentence can be made, from the untrimmed text, and not from blank text. Tokens beyond the
    // last time are dropped.
    const std::vector<Case> cases = {
        {"tokens", timed("abc", {"a", " ", "c"}, {0.0f, 0.08f, 0.16f}), G::Token,
         {{0.0f, 0.08f, "a"}, {0.08f, 0.16f, " "}, {0.16f, 0.16f + 0.05f, "c"}}},
        {"words", hello, G::Word,
         {{0.0f, 0.16f, "Hello,"}, {0.16f, 0.24f, "world"}, {0.24f, 0.24f + 0.05f, "."}}},
        {"sentence", hello, G::Segment, {{0.0f, 0.24f + 0.05f, "Hello, world ."}}},
        {"marker and continuation form one word",
         timed("", {"\xE2\x96\x81" "un", "do", " ", "\xE2\x96\x81" "it"}, {0.0f, 0.1f, 0.2f, 0.3f}), G::Word,
         {{0.0f, 0.2f, "undo"}, {0.3f, 0.3f + 0.05f, "it"}}},
        {"a decimal point ends a sentence", timed("", {" pi", " 3.14", " ok"}, {0.0f, 0.1f, 0.2f}), G::Segment,
         {{0.0f, 0.2f, "pi 3.14"}, {0.2f, 0.25f, "ok"}}},
        {"no tokens: one sentence of the text", timed(" whole text ", {}, {}), G::Segment, {{0.0f, 0.0f, " whole text "}}},
        {"no tokens, words", timed("whole", {}, {}), G::Word, {}},
        {"no tokens, blank text", timed("  ", {}, {}), G::Segment, {}},
        {"more tokens than times", timed("", {" a", " b"}, {0.5f}), G::Token, {{0.5f, 0.55f, " a"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(convert_timestamps(c.result, c.granularity), c.expected) << c.name;
}

TEST(ParakeetEngine, TranscribesOnlyWithALoadedModel) {
    ParakeetEngine engine;
    const auto unloaded = engine.transcribe_samples(std::vector<float>(160), std::nullopt);
    ASSERT_FALSE(unloaded.has_value());
    EXPECT_EQ(unloaded.error().message, "Model not loaded. Call load_model() first.");

    ASSERT_TRUE(engine.load_model_with_params(parakeet_test_model("hello"), {.quantized = true}).has_value());
    EXPECT_EQ(engine.loaded_model_path(), parakeet_test_model("hello"));
    const auto tokens = engine.transcribe_samples(std::vector<float>(160), std::nullopt);
    ASSERT_TRUE(tokens.has_value());
    EXPECT_EQ(tokens->text, "Hello, world.");
    // Without parameters there is one segment per token.
    EXPECT_EQ(tokens->segments->size(), 4u);
    const auto sentences = engine.transcribe_samples(std::vector<float>(160), ParakeetInferenceParams{G::Segment});
    ASSERT_TRUE(sentences.has_value());
    // The last token starts at frame 3, at 0.24 seconds, and is given 0.05 seconds more.
    EXPECT_EQ(*sentences->segments, (std::vector<TranscriptionSegment>{{0.0f, 3 * 0.08f + 0.05f, "Hello, world ."}}));

    engine.unload_model();
    // Unloading clears the path together with the model, so the path also tells whether a model is
    // loaded.
    EXPECT_FALSE(engine.loaded_model_path().has_value());
    EXPECT_FALSE(engine.transcribe_samples(std::vector<float>(160), std::nullopt).has_value());
}

TEST(ParakeetEngine, FailedLoadKeepsThePreviousModel) {
    ParakeetEngine engine;
    ASSERT_TRUE(engine.load_model_with_params(parakeet_test_model("hello"), {.quantized = false}).has_value());
    // Asks for the quantized files, unlike the first load, so a half-finished switch would change
    // the transcript.
    const auto failed = engine.load_model_with_params(parakeet_test_model("broken-vocab.txt"), {.quantized = true});
    ASSERT_FALSE(failed.has_value());
    // The message is the general text for the error's kind; it does not name the file or the
    // cause.
    EXPECT_EQ(failed.error().message, "I/O error");
    EXPECT_EQ(engine.loaded_model_path(), parakeet_test_model("hello"));
    const auto result = engine.transcribe_samples(std::vector<float>(160), std::nullopt);
    ASSERT_TRUE(result.has_value());
    // "world." is what the unquantized "hello" files give; the quantized ones would give "Hello,
    // world.". The first model is therefore still the one that answers.
    EXPECT_EQ(result->text, "world.");
}

}  // namespace
}  // namespace tovra::speech_engines
