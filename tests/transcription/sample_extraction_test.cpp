#include "transcription/sample_extraction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "transcription/wav_builder.h"

namespace tovra::transcription {
namespace {

using namespace tovra::testing;

std::vector<float> silence_with_tone(std::size_t count, std::size_t from, std::size_t to, float amplitude) {
    std::vector<float> samples(count, 0.0f);
    for (std::size_t i = from; i < to; ++i)
        samples[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 16000));
    return samples;
}

TEST(SampleExtraction, ReadsSixteenBitSamplesAsFractions) {
    auto samples = extract_samples_from_wav(wav_i16(std::vector<std::int16_t>{-32768, 16384, 32767, 0}));
    ASSERT_TRUE(samples) << samples.error().display();
    EXPECT_EQ(*samples, (std::vector<float>{-1.0f, 0.5f, 32767.0f / 32768.0f, 0.0f}));

    auto none = extract_samples_from_wav(wav_i16(std::vector<std::int16_t>{}));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(SampleExtraction, FailsWithTheReadersReason) {
    const struct {
        std::vector<std::uint8_t> file;
        std::string message;
    } cases[] = {
        {{'n', 'o', 'p', 'e'}, "Failed to parse WAV: Ill-formed WAVE file: no RIFF tag found"},
        {wav_file({.data_len = 8}, i16_bytes(std::vector<std::int16_t>{1, 2})),
         "Failed to read samples: Failed to read enough bytes."},
        {wav_f32(std::vector<float>{0.5f}, 16000), "Failed to read samples: The sample format differs from the destination format."},
        {wav_file({.bits_per_sample = 32}, std::vector<std::uint8_t>(8)),
         "Failed to read samples: The sample has more bits than the destination type."},
    };
    for (const auto& c : cases) {
        auto samples = extract_samples_from_wav(c.file);
        ASSERT_FALSE(samples) << c.message;
        EXPECT_EQ(samples.error(), TranscriptionError::audio_read_error(c.message));
    }
}

TEST(SilenceTrimming, KeepsAMarginAroundTheSpeech) {
    // Silence, then a tone in samples 16000..31999, then silence: the first
    // window at the threshold starts at 15840, the last at 31840.
    const auto samples = silence_with_tone(48000, 16000, 32000, 0.3f);
    const auto trimmed = trim_low_energy_edges(samples, 16000);
    ASSERT_EQ(trimmed.size(), 18880u);
    EXPECT_TRUE(std::equal(trimmed.begin(), trimmed.end(), samples.begin() + 14560));

    // Speech at both ends keeps both ends.
    const auto edges = silence_with_tone(48000, 0, 48000, 0.3f);
    EXPECT_EQ(trim_low_energy_edges(edges, 16000), edges);
}

TEST(SilenceTrimming, LeavesAudioWithoutSpeechOrTooShortUntouched) {
    const std::vector<float> cases[] = {
        std::vector<float>(16000, 0.0f),                 // silence: nothing reaches 0.004
        std::vector<float>(16000, 0.25f),                // every window alike: none reaches 2.5 times the floor
        silence_with_tone(640, 300, 340, 0.9f),          // at most two windows long
    };
    for (const auto& samples : cases) EXPECT_EQ(trim_low_energy_edges(samples, 16000), samples);
}

TEST(SilenceTrimming, QuietSpeechLateInALongRecordingIsKept) {
    // Over two million loud samples first: single-precision running sums of
    // squares can no longer tell a quiet window late in the file from silence.
    const std::size_t loud = std::size_t{1} << 21;
    const std::size_t quiet_at = loud + 32000;
    const std::size_t quiet_len = 3200;
    std::vector<float> samples = silence_with_tone(quiet_at + quiet_len + 32000, 0, loud, 0.9f);
    const auto quiet = silence_with_tone(quiet_at + quiet_len, quiet_at, quiet_at + quiet_len, 0.03f);
    std::copy(quiet.begin() + static_cast<std::ptrdiff_t>(quiet_at), quiet.end(),
              samples.begin() + static_cast<std::ptrdiff_t>(quiet_at));

    auto trimmed = extract_samples_from_wav(wav_file({}, [&] {
        std::vector<std::int16_t> pcm(samples.size());
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(samples[i] * 32767.0f);
        return i16_bytes(pcm);
    }()));
    ASSERT_TRUE(trimmed);
    // The quiet stretch (and the margin after it) survives the trimming.
    EXPECT_GE(trimmed->size(), quiet_at + quiet_len + 1280);
    EXPECT_LT(trimmed->size(), samples.size());
}

}  // namespace
}  // namespace tovra::transcription
