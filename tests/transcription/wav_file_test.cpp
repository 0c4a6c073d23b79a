/*
 * Checks WAV parsing and writing against files assembled in memory, from well-formed ones to
 * broken headers and recordings cut short. Header faults are expected from parse, while missing
 * sample bytes and unsuitable sample types are expected from the read calls that follow it. Error
 * texts are compared literally, so rewording a message in the reader breaks these tests. The last
 * test turns to the writer and compares its output with the test builder's, byte for byte.
 */
#include "transcription/wav_file.h"

#include <gtest/gtest.h>

#include "transcription/wav_builder.h"

namespace tovra::transcription {
namespace {

using namespace tovra::testing;

// Takes ints so that byte lists can be written without casts; values above 255 would lose their
// upper bits.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

TEST(WavReader, NamesWhatIsWrongWithAHeader) {
    const std::vector<std::uint8_t> two_samples = bytes({1, 0, 2, 0});
    const auto pcm16 = fmt_body(1, 1, 16000, 16, 2);
    auto bad_magic = wav_i16(std::vector<std::int16_t>{1});
    // Byte 3 is the last letter of "RIFF", and byte 11 below is the last letter of "WAVE".
    bad_magic[3] = 'X';
    auto bad_wave = wav_i16(std::vector<std::int16_t>{1});
    bad_wave[11] = 'X';
    auto inconsistent = pcm16;
    // Offset 8 follows the format tag (2 bytes), channels (2) and sample rate (4). The correct
    // value is 16000 * 2 = 32000, or 0x7D00, whose low byte is 0; writing 1 there makes it 32001.
    inconsistent[8] = 1;  // bytes per second

    // Many cases carry a fmt chunk and no data chunk, so their expected text also shows that the
    // fmt fault is reported before the search for data runs out of bytes. In the last two, the fmt
    // chunk is valid and the data length is at fault: 3 bytes do not divide into 2-byte samples,
    // and 6 bytes are three samples, one and a half stereo frames.
    const struct {
        const char* what;
        std::vector<std::uint8_t> file;
        std::string reason;
    } cases[] = {
        {"empty", {}, "Failed to read enough bytes."},
        {"not RIFF", bad_magic, "Ill-formed WAVE file: no RIFF tag found"},
        {"not WAVE", bad_wave, "Ill-formed WAVE file: no WAVE tag found"},
        {"no data chunk", riff_file({{"fmt ", pcm16}}), "Failed to read enough bytes."},
        {"data first", riff_file({{"data", two_samples}, {"fmt ", pcm16}}), "Ill-formed WAVE file: missing fmt chunk"},
        {"short fmt", riff_file({{"fmt ", std::vector<std::uint8_t>(pcm16.begin(), pcm16.begin() + 14)}}),
         "Ill-formed WAVE file: invalid fmt chunk size"},
        {"zero channels", riff_file({{"fmt ", fmt_body(1, 0, 16000, 16, 2)}}),
         "Ill-formed WAVE file: file contains zero channels"},
        {"bits beyond block", riff_file({{"fmt ", fmt_body(1, 1, 16000, 16, 1)}}),
         "Ill-formed WAVE file: sample bits exceeds size of sample"},
        {"inconsistent rate", riff_file({{"fmt ", inconsistent}}), "Ill-formed WAVE file: inconsistent fmt chunk"},
        {"rate 0", riff_file({{"fmt ", fmt_body(3, 1, 0, 32, 4)}, {"data", bytes({0, 0, 0, 0})}}),
         "Ill-formed WAVE file: inconsistent fmt chunk"},
        {"12 bits", riff_file({{"fmt ", fmt_body(1, 1, 16000, 12, 2)}}),
         "Ill-formed WAVE file: bits per sample is not a multiple of 8"},
        {"0 bits", riff_file({{"fmt ", fmt_body(1, 1, 16000, 0, 2)}}), "Ill-formed WAVE file: bits per sample is 0"},
        {"pcm fmt of 20 bytes", riff_file({{"fmt ", fmt_body(1, 1, 16000, 16, 2, bytes({0, 0, 0, 0}))}}),
         "Ill-formed WAVE file: unexpected fmt chunk size"},
        {"WAVEFORMATEX with 32 bits", riff_file({{"fmt ", fmt_body(1, 1, 16000, 32, 4, bytes({0, 0}))}}),
         "Ill-formed WAVE file: bits per sample is not 8 or 16"},
        {"64-bit float", riff_file({{"fmt ", fmt_body(3, 1, 16000, 64, 8)}}),
         "Ill-formed WAVE file: bits per sample is not 32"},
        {"float with cbSize", riff_file({{"fmt ", fmt_body(3, 1, 16000, 32, 4, bytes({2, 0}))}}),
         "Ill-formed WAVE file: unexpected WAVEFORMATEX size"},
        {"extensible cbSize", riff_file({{"fmt ", fmt_body(0xFFFE, 1, 16000, 16, 2, extensible_extra(16, false, 20))}}),
         "Ill-formed WAVE file: unexpected WAVEFORMATEXTENSIBLE size"},
        {"ADPCM", riff_file({{"fmt ", fmt_body(2, 1, 16000, 16, 2)}}), "The wave format of the file is not supported."},
        {"odd data length", riff_file({{"fmt ", pcm16}, {"data", bytes({1, 2, 3})}}),
         "Ill-formed WAVE file: data chunk length is not a multiple of sample size"},
        {"half a stereo frame", riff_file({{"fmt ", fmt_body(1, 2, 16000, 16, 4)}, {"data", bytes({1, 0, 2, 0, 3, 0})}}),
         "Ill-formed WAVE file: invalid data chunk length"},
    };
    for (const auto& c : cases) {
        auto reader = WavReader::parse(c.file);
        ASSERT_FALSE(reader) << c.what;
        EXPECT_EQ(reader.error(), c.reason) << c.what;
    }
}

TEST(WavReader, SkipsOtherChunksAndReadsTheExtensibleForm) {
    // The three-byte LIST body is followed by a padding byte, so the reader must skip four bytes
    // to land on the fmt tag. The format stores 24 valid bits in 32-bit containers, giving a block
    // of 2 * 4 = 8 bytes.
    const auto file = riff_file({{"LIST", bytes({1, 2, 3})},
                                 {"fmt ", fmt_body(0xFFFE, 2, 44100, 32, 8, extensible_extra(24, false))},
                                 {"fact", bytes({0, 0, 0, 0})},
                                 {"data", bytes({0, 0, 0x80, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x40, 0, 1, 0, 0, 0})}});
    auto reader = WavReader::parse(file);
    ASSERT_TRUE(reader) << reader.error();
    // The header reports the 24 valid bits, not the container's 32.
    EXPECT_EQ(reader->header(), (WavHeader{2, 44100, 24, SampleFormat::Int}));
    // Samples are counted across channels: 16 bytes / 4 = 4, which is two stereo frames.
    EXPECT_EQ(reader->sample_count(), 4u);
    auto samples = reader->read_i32();
    ASSERT_TRUE(samples) << samples.error();
    // The sign comes from bit 23, as the top container byte is 0 throughout. Bytes 00 00 80 give
    // 0x800000, read as -8388608, and FF FF FF gives -1, while 00 00 40 stays positive at 4194304.
    EXPECT_EQ(*samples, (std::vector<std::int32_t>{-8388608, -1, 4194304, 1}));

    // The same reader is asked again after a complete read, this time for a type narrower than 24
    // bits.
    auto as_i16 = reader->read_i16();
    ASSERT_FALSE(as_i16);
    EXPECT_EQ(as_i16.error(), "The sample has more bits than the destination type.");
}

TEST(WavReader, ReadsEachSampleKindOrSaysWhyNot) {
    auto eight_bit = WavReader::parse(wav_file({.bits_per_sample = 8}, bytes({0, 128, 255})));
    ASSERT_TRUE(eight_bit);
    // Eight-bit WAV samples are unsigned with their middle at 128, so 128 is subtracted: 0, 128
    // and 255 become -128, 0 and 127.
    EXPECT_EQ(eight_bit->read_i16(), (std::vector<std::int16_t>{-128, 0, 127}));

    const std::vector<float> floats = {0.25f, -1.5f};
    auto float_file = WavReader::parse(wav_f32(floats, 16000));
    ASSERT_TRUE(float_file);
    EXPECT_EQ(float_file->read_f32(), floats);
    // Float and integer samples are not converted into each other; the caller has to pick the read
    // method that matches the header's format.
    EXPECT_EQ(float_file->read_i16().error(), "The sample format differs from the destination format.");
    EXPECT_EQ(float_file->read_i32().error(), "The sample format differs from the destination format.");

    const std::vector<std::int16_t> ints = {-32768, 16384};
    auto int_file = WavReader::parse(wav_i16(ints));
    ASSERT_TRUE(int_file);
    EXPECT_EQ(int_file->read_i16(), ints);
    // Widening keeps the number and does not scale it to the 32-bit range: 16384 stays 16384.
    EXPECT_EQ(int_file->read_i32(), (std::vector<std::int32_t>{-32768, 16384}));
    EXPECT_EQ(int_file->read_f32().error(), "The sample format differs from the destination format.");
}

TEST(WavReader, ADataChunkThatEndsEarlyFailsOnlyWhenItsSamplesAreRead) {
    // The header announces 8 bytes but 4 follow. The count is taken from the announcement, 8 / 2 =
    // 4 samples, and the shortage shows up when they are read.
    auto file = wav_file({.data_len = 8}, bytes({1, 0, 2, 0}));
    auto reader = WavReader::parse(file);
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_EQ(reader->sample_count(), 4u);
    EXPECT_EQ(reader->read_i16().error(), "Failed to read enough bytes.");

    // No samples: nothing to read, so no complaint about the kind either.
    auto empty = WavReader::parse(wav_f32(std::vector<float>{}, 44100));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->read_i16(), std::vector<std::int16_t>{});
}

TEST(WavReader, AnUnfinishedRecordingIsReadToTheEndInWholeFrames) {
    // Three stereo frames of 2 * 4 = 8 bytes, 24 bytes in all.
    const std::vector<float> stereo = {0.5f, -0.5f, 0.25f, -0.25f, 1.0f, 0.0f};
    const struct {
        const char* what;
        std::vector<std::uint8_t> partial;
    } cases[] = {
        {"ends on a frame", {}},
        {"one sample of the next frame", f32_bytes(std::vector<float>{0.75f})},
        {"part of a sample", bytes({1, 2, 3, 4, 5, 6, 7})},
    };
    for (const auto& c : cases) {
        const auto file = unfinished(wav_f32(stereo, 48000, 2), c.partial);
        auto reader = WavReader::parse(file);
        ASSERT_TRUE(reader) << c.what << ": " << reader.error();
        EXPECT_EQ(reader->header(), (WavHeader{2, 48000, 32, SampleFormat::Float})) << c.what;
        // The unset length makes the reader go by the bytes present, rounded down to whole frames.
        // With 4 extra bytes, 28 / 8 gives 3 frames, and with 7 extra, 31 / 8 gives 3 as well, so
        // 6 samples remain in every case.
        EXPECT_EQ(reader->sample_count(), 6u) << c.what;
        EXPECT_EQ(reader->read_f32(), stereo) << c.what;
    }
    // A single stray byte is less than one 2-byte frame, so it counts as no samples and not as an
    // error.
    auto header_only = WavReader::parse(unfinished(wav_i16(std::vector<std::int16_t>{}), bytes({9})));
    ASSERT_TRUE(header_only) << header_only.error();
    EXPECT_EQ(header_only->sample_count(), 0u);
    EXPECT_EQ(header_only->read_i16(), std::vector<std::int16_t>{});
}

TEST(NormalisedWavFile, WritesTheCanonicalHeader) {
    const std::vector<std::int16_t> samples = {0, -32767, 32767};
    auto written = write_wav_16k_mono_i16(samples);
    ASSERT_TRUE(written);
    // The builder's defaults are 16 kHz, mono and 16 bits, the same form the writer has to
    // produce.
    const auto expected = wav_i16(samples);
    EXPECT_EQ(*written, expected);
    // 44 header bytes plus three samples of 2 bytes.
    ASSERT_EQ(written->size(), 44u + 6u);
    auto reader = WavReader::parse(*written);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->header(), (WavHeader{1, 16000, 16, SampleFormat::Int}));
}

}  // namespace
}  // namespace tovra::transcription
