/*
 * Runs whole transcription requests against small test models and checks the text or error that
 * comes back, together with the state left in the model manager. The requests start from a
 * generated recording, an empty WAV file or bytes that are no audio, and pass through
 * normalisation, model loading and decoding. The manager's engine slot is the shared state: the
 * tests look at whether it holds an engine, whether a fault poisoned it, and whether concurrent
 * users disturb each other.
 */
#include "transcription/transcription.h"

#include <gtest/gtest.h>

#include <thread>

#include "speech_engines/whisper_test_models.h"
#include "support/utf8.h"
#include "transcription/audio_conversion.h"
#include "transcription/indic.h"
#include "transcription/sample_extraction.h"
#include "transcription/wav_builder.h"

namespace tovra::transcription {
namespace {

using namespace std::chrono_literals;
using speech_engines::WhisperEngine;
using tovra::testing::whisper_test_model;
using tovra::testing::WhisperLogCapture;

// Looks for the UTF-8 lead bytes of U+0900 to U+097F, which are E0 A4 or E0 A5; U+0915, for
// example, is E0 A4 95. The bound i + 1 keeps the second byte inside the text and also holds for
// an empty one.
bool has_devanagari(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (static_cast<unsigned char>(text[i]) == 0xE0 &&
            (static_cast<unsigned char>(text[i + 1]) == 0xA4 || static_cast<unsigned char>(text[i + 1]) == 0xA5))
            return true;
    return false;
}

class TranscriptionTest : public ::testing::Test {
protected:
    static std::vector<std::uint8_t> recording() {
        const auto samples = tovra::testing::speech_like_samples(3.0);
        std::vector<std::int16_t> pcm(samples.size());
        // The cast drops the fraction: 0.5 gives 16383.5 and is stored as 16383.
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(samples[i] * 32767.0f);
        return tovra::testing::wav_i16(pcm);
    }
    static bool loaded(const ModelManager& manager) {
        // The lock can come back without access to the slot, so that is tested before the engine
        // inside; both cases count as not loaded. The lock is held until the function returns.
        auto slot = manager.engine_slot()->lock();
        return slot && (*slot)->has_value();
    }

    const std::string model = whisper_test_model("multilingual");
};

TEST_F(TranscriptionTest, AudioWithoutSamplesGivesAnEmptyTranscriptWithoutLoadingAModel) {
    ModelManager manager;
    // The model path does not exist, so an attempt to load it would turn this success into an
    // error.
    auto text = transcribe_audio_whisper({.audio_data = tovra::testing::wav_i16({}), .model_path = "/no/such/model.bin"},
                                         manager);
    ASSERT_TRUE(text) << text.error().display();
    EXPECT_EQ(*text, "");
    EXPECT_FALSE(loaded(manager));
}

TEST_F(TranscriptionTest, NormalisationFailuresComeBackUnchanged) {
    ModelManager manager;
    // Four bytes that are no WAV file need the converter, and the program named here cannot be
    // found. The model path is a usable one, so the empty slot afterwards shows that the request
    // ended before loading.
    auto text = transcribe_whisper_body({'n', 'o', 'p', 'e'}, model, std::nullopt, std::nullopt, false, manager,
                                        {.program = "tovra-test-no-such-converter"});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), TranscriptionError::ffmpeg_not_found_error(
                                "FFmpeg is not installed. Install FFmpeg to convert audio formats for local transcription."));
    EXPECT_FALSE(loaded(manager));
}

TEST_F(TranscriptionTest, AMissingModelIsAModelLoadErrorAndTheNextRequestLoads) {
    ModelManager manager;
    auto missing = transcribe_audio_whisper({.audio_data = recording(), .model_path = "/no/such/model.bin"}, manager);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              TranscriptionError::model_load_error("Failed to load Whisper model: Failed to create a new whisper context."));

    // The same manager is used again, so the failed load must not have left it unusable.
    auto text = transcribe_audio_whisper({.audio_data = recording(), .model_path = model}, manager);
    ASSERT_TRUE(text) << text.error().display();
    // Text that equals its own trimmed form has no white space left at either end.
    EXPECT_EQ(*text, trim_white_space(*text));
    EXPECT_TRUE(loaded(manager));
}

TEST_F(TranscriptionTest, KannadaIsNormalisedUnlessTranslating) {
    // What the engine itself makes of the same samples with the same parameters.
    auto samples = extract_samples_from_wav(*convert_audio_for_whisper(recording()));
    ASSERT_TRUE(samples);
    WhisperEngine engine;
    ASSERT_TRUE(engine.load_model_with_params(model, {}));
    // The prompt goes to the direct engine calls and to the requests below alike; a different one
    // could change the decoded text and make the comparisons meaningless.
    const auto prompt = get_initial_prompt("kn");
    auto transcribed = engine.transcribe_samples(*samples, whisper_transcription_params("kn", prompt, false));
    auto translated = engine.transcribe_samples(*samples, whisper_transcription_params("kn", prompt, true));
    ASSERT_TRUE(transcribed && translated);
    // The generated model's tokens are Devanagari, so there is something to move.
    ASSERT_TRUE(has_devanagari(transcribed->text)) << transcribed->text;

    ModelManager manager;
    auto normalised = transcribe_audio_whisper(
        {.audio_data = recording(), .model_path = model, .language = "kn", .initial_prompt = prompt}, manager);
    ASSERT_TRUE(normalised) << normalised.error().display();
    // Comparing with the normalised engine output shows that the request changes nothing beyond
    // the script conversion.
    EXPECT_EQ(*normalised, normalize_indic_script(transcribed->text, "kn"));
    EXPECT_FALSE(has_devanagari(*normalised));

    auto as_decoded = transcribe_audio_whisper(
        {.audio_data = recording(), .model_path = model, .language = "kn", .initial_prompt = prompt, .translate = true},
        manager);
    ASSERT_TRUE(as_decoded) << as_decoded.error().display();
    // With translation on, the result must match the engine's text exactly, although the language
    // is still "kn".
    EXPECT_EQ(*as_decoded, translated->text);
}

TEST_F(TranscriptionTest, AFaultInTheDecodeIsReportedAndTheNextRequestLoadsAfresh) {
    ModelManager manager;
    auto faulted = transcribe_audio_whisper(
        {.audio_data = recording(), .model_path = whisper_test_model("no-space-token")}, manager);
    ASSERT_FALSE(faulted);
    EXPECT_EQ(faulted.error().kind(), TranscriptionError::Kind::TranscriptionError);
    // "map::at" is the what() text of the exception that libstdc++ throws when std::map::at misses
    // a key, so this expectation depends on that library.
    EXPECT_EQ(faulted.error().message(), "Spawn blocking failed: decode task panicked with message \"map::at\"");
    EXPECT_TRUE(manager.engine_slot()->is_poisoned());

    auto text = transcribe_audio_whisper({.audio_data = recording(), .model_path = model}, manager);
    ASSERT_TRUE(text) << text.error().display();
    // The second request has to clear the poisoned state as well as return text.
    EXPECT_FALSE(manager.engine_slot()->is_poisoned());
}

TEST_F(TranscriptionTest, NeitherTheIdleUnloadNorAnotherRequestCanTakeTheEngineAwayMidRequest) {
    // Every idle check unloads, and checks follow each other as fast as they
    // can; two requests for two different models keep swapping the engine.
    FakeClock clock;
    ModelManager manager(clock);
    clock.advance(1h);
    // This thread loops until its stop token is set, which the jthread destructor does before
    // joining.
    std::jthread idle([copy = manager](std::stop_token stop) mutable {
        while (!stop.stop_requested()) copy.unload_if_idle();
    });

    const auto run = [&](const std::string& path) {
        auto text = transcribe_audio_whisper({.audio_data = recording(), .model_path = path}, manager);
        EXPECT_TRUE(text) << text.error().display();
    };
    // Declared after run and manager, which it uses by reference, so it is joined before they are
    // destroyed. It is also joined before the idle thread is told to stop, so unloading goes on
    // for as long as either request runs.
    std::jthread other([&] { run(whisper_test_model("en")); });
    run(model);
}

}  // namespace
}  // namespace tovra::transcription
