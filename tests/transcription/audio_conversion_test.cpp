/*
 * Checks how audio bytes become the 16 kHz, mono, 16-bit WAV form that transcription needs.
 * Conversion runs in tiers: a file already in that form is passed through, other WAV files are
 * converted in process, and what remains goes to an external program. The plain tests name a
 * program that does not exist, so a success there can only come from the first two tiers. The
 * fixture tests run ffmpeg or small shell scripts in its place and check, when each test ends,
 * that no temporary file remains.
 */
#include "transcription/audio_conversion.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "transcription/test_folder.h"
#include "transcription/wav_builder.h"
#include "transcription/wav_file.h"

namespace tovra::transcription {
namespace {

using namespace tovra::testing;
using namespace std::chrono_literals;

// A converter that is never there, so that a result proves tier 1 or 2 made it.
ExternalConverter no_converter() { return {.program = "tovra-test-no-such-converter"}; }

// Level relative to full scale, with skip samples left out at each end so that the edges of a
// rate-converted signal do not count. The input must hold more than 2 * skip samples, because the
// subtractions are unsigned: 16000 samples with skip 200 average over 15600.
double rms(std::span<const std::int16_t> pcm, std::size_t skip) {
    double sum = 0;
    for (std::size_t i = skip; i < pcm.size() - skip; ++i) sum += std::pow(pcm[i] / 32767.0, 2);
    return std::sqrt(sum / static_cast<double>(pcm.size() - 2 * skip));
}

TEST(AudioConversion, ANormalisedFileComesBackUnchangedEvenWhenItsDataIsShort) {
    // The header announces 1000 data bytes but only 6 follow. Getting the same bytes back pins
    // that a file already in the target format is passed through without its length being checked
    // or corrected.
    auto file = wav_file({.data_len = 1000}, i16_bytes(std::vector<std::int16_t>{1, 2, 3}));
    auto converted = convert_audio_for_whisper(file, no_converter());
    ASSERT_TRUE(converted) << converted.error().display();
    EXPECT_EQ(*converted, file);
}

TEST(AudioConversion, ConvertsWavFilesInProcess) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values are averaged over the channels, limited to -1..1, multiplied by 32767 and cut towards
    // zero: 0.5 gives 16383.5 and so 16383, and the frame 0.3, 0.3, 0.6 averages 0.4 and gives
    // 13106. NaN comes out as -32767. The 32-bit case is built from little-endian halves, so {0,
    // 0x4000} is 0x40000000, again one half. A single chunk of 1024 samples at 48 kHz would make
    // about 341 at 16 kHz; 330 is expected because the tail inside the rate converter is not
    // flushed.
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        std::vector<std::int16_t> expected;  // empty: check the count only
        std::size_t count;
    } cases[] = {
        {"16 kHz float, limited and truncated", wav_f32(std::vector<float>{1.5f, -1.5f, 0.99999f, nan, 0.5f, -1.0f}, 16000),
         {32767, -32767, 32766, -32767, 16383, -32767}, 6},
        {"32-bit integers", wav_file({.bits_per_sample = 32}, i16_bytes(std::vector<std::int16_t>{0, 0x4000, 0, -0x8000})),
         {16383, -32767}, 2},
        {"three channels averaged", wav_f32(std::vector<float>{0.3f, 0.3f, 0.6f, -0.5f, 0.0f, -0.1f}, 16000, 3),
         {13106, -6553}, 2},
        {"48 kHz stereo, one second", wav_f32(sine(440, 48000, 48000, 2), 48000, 2), {}, 16000},
        {"one chunk at 48 kHz is not drained", wav_f32(sine(440, 48000, 1024), 48000), {}, 330},
        {"2000 Hz is the lowest rate", wav_f32(sine(100, 2000, 2000), 2000), {}, 16000},
        {"no samples at 44.1 kHz", wav_f32(std::vector<float>{}, 44100), {}, 0},
        {"an unfinished recording, to its last whole frame",
         unfinished(wav_f32(std::vector<float>{0.5f, 0.25f, -0.5f, -0.25f}, 16000, 2), f32_bytes(std::vector<float>{1.0f})),
         {12287, -12287}, 2},
    };
    for (const auto& c : cases) {
        auto converted = convert_audio_for_whisper(c.file, no_converter());
        ASSERT_TRUE(converted) << c.what << ": " << converted.error().display();
        auto reader = WavReader::parse(*converted);
        ASSERT_TRUE(reader) << c.what;
        EXPECT_EQ(reader->header(), (WavHeader{1, 16000, 16, SampleFormat::Int})) << c.what;
        // The output is a 44-byte header and two bytes per mono sample, so one second is 44 +
        // 32000 bytes. For the rate-converted cases this is the only check on the data.
        EXPECT_EQ(converted->size(), 44 + 2 * c.count) << c.what;
        if (!c.expected.empty()) {
            EXPECT_EQ(pcm16_of(*converted), c.expected) << c.what;
        }
    }
}

// Tests both sides of the rate converter's filter, first the tone that must survive and then the
// one that must vanish.
TEST(AudioConversion, TheRateConverterKeepsTheBandAndRemovesWhatWouldAlias) {
    // 1 kHz passes at full level; 12 kHz lies above the new Nyquist frequency.
    auto pass = convert_wav_in_process(wav_f32(sine(1000, 48000, 48000), 48000));
    // At 16 kHz the highest frequency that can be represented is 8 kHz. Without filtering, a 12
    // kHz tone would fold back to 16 - 12 = 4 kHz and be heard as a false tone.
    auto stop = convert_wav_in_process(wav_f32(sine(12000, 48000, 48000), 48000));
    ASSERT_TRUE(pass && stop);
    const auto passed = pcm16_of(*pass);
    // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354.
    EXPECT_NEAR(rms(passed, 200), 0.5 / std::sqrt(2.0), 0.005);
    std::size_t rising = 0;
    // Counts upward zero crossings, one for each period, because the level alone would also accept
    // a tone of the wrong pitch. The loop looks at size - 401 neighbouring pairs, so 16000 samples
    // give about 15599 / 16 = 975 crossings at 1 kHz.
    for (std::size_t i = 201; i < passed.size() - 200; ++i) rising += passed[i - 1] < 0 && passed[i] >= 0;
    EXPECT_NEAR(static_cast<double>(rising), 1000.0 * static_cast<double>(passed.size() - 401) / 16000.0, 2.0);
    EXPECT_LT(rms(pcm16_of(*stop), 200), 0.005);
}

// Each file is tried twice: on the in-process tier alone, which must give the exact reason, and
// through the whole chain, where that reason gives way to the missing converter. 1999 Hz sits just
// below the accepted minimum. The short 16-bit file has a rate of 44100 Hz because at 16 kHz it
// would be passed through unchanged and never reach the sample reader.
TEST(AudioConversion, NamesWhyTheInProcessTierFails) {
    const struct {
        std::vector<std::uint8_t> file;
        std::string message;
    } cases[] = {
        {wav_f32(sine(100, 1999, 100), 1999), "Sample rate 1999 Hz is too low (minimum 2000 Hz)"},
        // A rate of 0 would make the expected length infinite.
        {wav_file({.format_tag = 3, .sample_rate = 0, .bits_per_sample = 32, .data_len = 8}, std::vector<std::uint8_t>(11)),
         "Failed to parse WAV file: Ill-formed WAVE file: inconsistent fmt chunk"},
        {wav_file({.bits_per_sample = 24}, std::vector<std::uint8_t>(6)), "Unsupported bit depth: 24 bits"},
        {wav_file({.bits_per_sample = 8}, std::vector<std::uint8_t>(2)), "Unsupported bit depth: 8 bits"},
        {wav_file({.format_tag = 3, .bits_per_sample = 64}, std::vector<std::uint8_t>(8)),
         "Failed to parse WAV file: Ill-formed WAVE file: bits per sample is not 32"},
        {wav_file({.format_tag = 3, .bits_per_sample = 32, .data_len = 8}, std::vector<std::uint8_t>(4)),
         "Failed to read float samples: Failed to read enough bytes."},
        {wav_file({.sample_rate = 44100, .bits_per_sample = 16, .data_len = 4}, std::vector<std::uint8_t>(2)),
         "Failed to read 16-bit samples: Failed to read enough bytes."},
    };
    for (const auto& c : cases) {
        auto converted = convert_wav_in_process(c.file);
        ASSERT_FALSE(converted) << c.message;
        EXPECT_EQ(converted.error(), TranscriptionError::audio_read_error(c.message));
        // Tier 3 is tried next; without a converter that is the answer.
        auto last_resort = convert_audio_for_whisper(c.file, no_converter());
        ASSERT_FALSE(last_resort);
        EXPECT_EQ(last_resort.error(),
                  TranscriptionError::ffmpeg_not_found_error(
                      "FFmpeg is not installed. Install FFmpeg to convert audio formats for local transcription."));
    }
}

// Scripts and the records they write live in a folder of their own, so that the temporary folder
// can be required to be empty after each test.
class ExternalConversion : public ::testing::Test {
protected:
    // The program may be a name to look up or the full path of a script. The two-minute default is
    // meant not to be reached; only the test of a hanging converter sets a short limit.
    ExternalConverter in_folder(std::string program = "ffmpeg", std::chrono::milliseconds limit = 2min) const {
        return {.program = std::move(program), .time_limit = limit, .temp_folder = temps.path()};
    }
    // Runs even when an ASSERT has ended the test body early, so the paths for failure and timeout
    // are held to the same cleanup as success.
    void TearDown() override { EXPECT_EQ(temps.entries(), std::vector<std::string>{}) << "temporary files left"; }

    TestFolder temps;    // where the conversions put their temporary files
    TestFolder scripts;  // stand-ins for the converter
};

TEST_F(ExternalConversion, FfmpegConvertsWhatTheInProcessTierCannot) {
    // 24-bit samples, and a three-channel file that ends inside a frame.
    std::vector<std::uint8_t> pcm24(3 * 1600);
    // Sets only the top byte of each little-endian 24-bit sample: 0x200000 is +0.25 of full scale
    // and 0xE00000 is -0.25.
    for (std::size_t i = 0; i < 1600; ++i) pcm24[3 * i + 2] = static_cast<std::uint8_t>(i % 2 ? 0x20 : 0xE0);
    const struct {
        std::vector<std::uint8_t> file;
        std::size_t count;
    } cases[] = {
        {wav_file({.sample_rate = 16000, .bits_per_sample = 24}, pcm24), 1600},
        {wav_i16(std::vector<std::int16_t>(3 * 100 + 2, 1000), 16000, 3), 100},
    };
    // The three-channel file holds 302 values, which is 100 whole frames and two values left over.
    // The expected count of 100 shows that the partial frame is dropped instead of failing the
    // conversion.
    for (const auto& c : cases) {
        auto converted = convert_audio_for_whisper(c.file, in_folder());
        ASSERT_TRUE(converted) << converted.error().display();
        auto reader = WavReader::parse(*converted);
        ASSERT_TRUE(reader) << reader.error();
        EXPECT_EQ(reader->header(), (WavHeader{1, 16000, 16, SampleFormat::Int}));
        EXPECT_EQ(reader->sample_count(), c.count);
    }
}

TEST_F(ExternalConversion, AFailedConversionReportsFfmpegsWholeErrorOutput) {
    const std::vector<std::uint8_t> not_audio = {'h', 'e', 'l', 'l', 'o'};
    // The wording of the real ffmpeg differs between versions, so only the prefix and the presence
    // of some text after it are checked.
    auto converted = convert_audio_for_whisper(not_audio, in_folder());
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().kind(), TranscriptionError::Kind::AudioReadError);
    EXPECT_TRUE(converted.error().message().starts_with("FFmpeg conversion failed: ")) << converted.error().message();
    EXPECT_GT(converted.error().message().size(), std::string("FFmpeg conversion failed: ").size());

    // A script with known output allows an exact comparison. The byte \377 is not valid UTF-8 and
    // must come back as the replacement character U+FFFD (EF BF BD), while both trailing newlines
    // are kept.
    auto stand_in = scripts.script("failing", R"(printf 'bad \377 input\n\n' >&2; exit 3)");
    auto failed = convert_audio_for_whisper(not_audio, in_folder(stand_in));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "FFmpeg conversion failed: bad \xEF\xBF\xBD input\n\n");
}

TEST_F(ExternalConversion, PassesTheFilesAndFormatAsArgumentsWithoutAShell) {
    const auto record = scripts / "arguments";
    // Writes one argument per line, then copies the input file to the output file. The braces in
    // ${10} matter, since a shell reads $10 as $1 followed by a 0.
    auto stand_in = scripts.script(
        "recording", "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done; cat \"$2\" > \"${10}\"");
    const std::vector<std::uint8_t> audio = {'a', 'b', 'c'};
    auto converted = convert_audio_for_whisper(audio, in_folder(stand_in));
    ASSERT_TRUE(converted) << converted.error().display();
    // Three letters are not a WAV file, so this also pins that the converter's output is returned
    // as it is, without being parsed.
    EXPECT_EQ(*converted, audio);

    std::vector<std::string> arguments;
    std::istringstream lines(read_text(record));
    for (std::string line; std::getline(lines, line);) arguments.push_back(line);
    // Must stop the test on a mismatch, because positions 1 and 9 are indexed below.
    ASSERT_EQ(arguments.size(), 10u);
    const std::string prefix = (temps.path() / ".tmp").string();
    EXPECT_TRUE(arguments[1].starts_with(prefix) && arguments[1].ends_with(".audio")) << arguments[1];
    EXPECT_TRUE(arguments[9].starts_with(prefix) && arguments[9].ends_with(".wav")) << arguments[9];
    // After the prefix come six variable characters and a suffix of six, \".audio\".
    EXPECT_EQ(arguments[1].size(), prefix.size() + 6 + 6);
    // The variable file names are replaced by fixed words so that the whole argument list can be
    // compared at once.
    arguments[1] = "IN";
    arguments[9] = "OUT";
    EXPECT_EQ(arguments,
              (std::vector<std::string>{"-i", "IN", "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le", "-y", "OUT"}));
}

TEST_F(ExternalConversion, StartFailuresAreToldApart) {
    const std::vector<std::uint8_t> audio = {1, 2, 3};
    auto missing = convert_audio_for_whisper(audio, in_folder("tovra-test-no-such-converter"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), TranscriptionError::ffmpeg_not_found_error(
                                   "FFmpeg is not installed. Install FFmpeg to convert audio formats for local "
                                   "transcription."));

    // This file exists but lacks execute permission, so the start fails with EACCES (13). That
    // must not be reported as a missing FFmpeg, since installing it would not help.
    const auto not_executable = scripts / "plain-file";
    write_bytes(not_executable, {'x'});
    auto refused = convert_audio_for_whisper(audio, in_folder(not_executable.string()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              TranscriptionError::audio_read_error("Failed to run ffmpeg: Permission denied (os error 13)"));

    // The folder for the input copy does not exist. The system error is ENOENT, the same one a
    // missing program gives, yet it has to be reported as a temporary file problem.
    auto unusable_folder = convert_audio_for_whisper(
        audio, {.program = "ffmpeg", .temp_folder = temps.path() / "missing-folder"});
    ASSERT_FALSE(unusable_folder);
    EXPECT_EQ(unusable_folder.error(),
              TranscriptionError::audio_read_error("Failed to create temp file: No such file or directory (os error 2)"));
}

TEST_F(ExternalConversion, AHungConverterIsKilledWithWhatItStartedAndReaped) {
    const auto pids = scripts / "pids";
    // The script starts a child, records both process ids and then waits. The child inherits
    // stderr, so it would keep that stream open if only the script were killed.
    auto stand_in = scripts.script(
        "hanging", "sleep 60 & echo $$ $! > '" + pids.string() + "'; printf 'working\\n' >&2; wait");
    // The limit has to be long enough for the script to write its process ids before it is killed.
    auto converted = convert_audio_for_whisper({1, 2, 3}, in_folder(stand_in, 500ms));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error(), TranscriptionError::audio_read_error("FFmpeg conversion timed out after 500ms"));

    long converter_pid = 0;
    long child_pid = 0;
    std::istringstream(read_text(pids)) >> converter_pid >> child_pid;
    // Zero would mean that nothing was recorded. It must not reach kill() below, where pid 0
    // stands for the caller's own process group. Signal 0 sends nothing and still succeeds for a
    // dead process that has not been reaped, so -1 there proves the reaping.
    ASSERT_GT(converter_pid, 0);
    EXPECT_FALSE(process_alive(converter_pid));
    // The converter is reaped here; its child is reaped by whoever adopted it.
    EXPECT_EQ(::kill(static_cast<pid_t>(converter_pid), 0), -1);
    // Waits up to two seconds, as the child's end is not under this process's control.
    for (int i = 0; i < 200 && process_alive(child_pid); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(process_alive(child_pid));
}

}  // namespace
}  // namespace tovra::transcription
