/*
 * Runs Parakeet transcription from WAV bytes to text, using small test models and a real
 * ModelManager. The tests cover a successful run with engine reuse, empty audio, failures while
 * loading and while decoding, and the change between Whisper and Parakeet in the manager's single
 * engine slot. After a call, the slot is inspected to see which kind of engine it holds.
 */
#include <gtest/gtest.h>

#include "speech_engines/parakeet_test_models.h"
#include "speech_engines/whisper_test_models.h"
#include "transcription/transcription.h"
#include "transcription/wav_builder.h"

namespace tovra::transcription {
namespace {

using speech_engines::ParakeetEngine;
using speech_engines::WhisperEngine;
using tovra::testing::parakeet_test_model;

std::vector<std::uint8_t> recording() {
    const auto samples = tovra::testing::speech_like_samples(2.0);
    std::vector<std::int16_t> pcm(samples.size());
    // Scales to 16 bits and cuts towards zero; samples must lie within -1..1 for the result to
    // fit.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(samples[i] * 32767.0f);
    return tovra::testing::wav_i16(pcm);
}

template <class E>
bool holds(const ModelManager& manager) {
    // False for a poisoned slot, an empty one or one with another engine kind. The three
    // dereferences go through the guard and the optional to the variant.
    auto slot = manager.engine_slot()->lock();
    return slot && (*slot)->has_value() && std::holds_alternative<E>(***slot);
}

TEST(ParakeetTranscription, TranscribesARecordingThroughTheCommand) {
    ModelManager manager;
    auto text = transcribe_audio_parakeet({.audio_data = recording(), .model_path = parakeet_test_model("hello")}, manager);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "Hello, world.");
    EXPECT_TRUE(holds<ParakeetEngine>(manager));

    // The same folder written with a trailing separator reuses the engine.
    auto again = transcribe_parakeet_body(recording(), parakeet_test_model("hello") + "/", manager);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, "Hello, world.");
}

TEST(ParakeetTranscription, EmptyAudioReturnsAtOnceWithoutLoading) {
    ModelManager manager;
    // The folder does not exist, so any attempt to load it would fail. Success with an empty text
    // therefore proves that the check for empty audio comes before loading.
    auto text = transcribe_audio_parakeet({.audio_data = tovra::testing::wav_i16({}), .model_path = "/no/such/folder"},
                                          manager);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "");
    EXPECT_FALSE(holds<ParakeetEngine>(manager));
}

TEST(ParakeetTranscription, LoadAndDecodeFailuresKeepTheirTexts) {
    // One manager serves the three calls on purpose, so that each failure is followed by another
    // load.
    ModelManager manager;
    auto missing = transcribe_parakeet_body(recording(), parakeet_test_model("missing-nemo128.onnx"), manager);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), TranscriptionError::model_load_error("Failed to load Parakeet model: ORT error"));

    // This folder passes the loading step and fails only when used, hence the different error
    // kind.
    auto symbolic = transcribe_parakeet_body(recording(), parakeet_test_model("symbolic-state"), manager);
    ASSERT_FALSE(symbolic);
    EXPECT_EQ(symbolic.error(),
              TranscriptionError::transcription_error("Failed to get tensor shape for input: input_states_1"));

    // Neither failure leaves the manager unable to load the next folder.
    auto text = transcribe_parakeet_body(recording(), parakeet_test_model("hello"), manager);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "Hello, world.");
}

TEST(ParakeetTranscription, SwitchesBetweenEngineKinds) {
    ModelManager manager;
    ASSERT_TRUE(manager.get_or_load_whisper(tovra::testing::whisper_test_model("multilingual")));
    EXPECT_TRUE(holds<WhisperEngine>(manager));
    ASSERT_TRUE(manager.get_or_load_parakeet(parakeet_test_model("hello")));
    EXPECT_TRUE(holds<ParakeetEngine>(manager));
    // Repeats the first path after another engine has taken the slot. The manager must load
    // Whisper again and not trust an earlier use of the same path.
    ASSERT_TRUE(manager.get_or_load_whisper(tovra::testing::whisper_test_model("multilingual")));
    EXPECT_TRUE(holds<WhisperEngine>(manager));
}

}  // namespace
}  // namespace tovra::transcription
