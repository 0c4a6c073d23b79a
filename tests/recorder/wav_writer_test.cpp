/*
 * Checks the WAV writer by reading its file back at several stages: after creation, between
 * writes, after finalizing and after destruction. Expected sizes follow from 4-byte float samples
 * behind a 44-byte header, so the data size is samples times 4 and the RIFF size is that plus 36.
 * Time comes from a fake clock shared with the writer, which lets a test step to either side of
 * the one-second refresh. The last tests hand the writer to the message loop, which ends once by
 * Finalize and once because the channel closes.
 */
#include "recorder/wav_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "recorder/capture_worker.h"
#include "recorder_test_support.h"
#include "support/channel.h"
#include "support/clock.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using test::read_wav;

// Members are built in the order they are declared, so folder_ must stay ahead of path_. They are
// destroyed in reverse, after the writers local to a test, whose final header update still needs
// the folder.
class WavWriterTest : public ::testing::Test {
protected:
    test::TempFolder folder_;
    fs::path path_ = folder_.path() / "take.wav";
    FakeClock clock_;
};

TEST_F(WavWriterTest, EmptyRecordingIsAHeaderWithExactSizesOnceFinalized) {
    // Creation alone has to put the header on disk: it is read back below while the writer is
    // still open.
    auto writer = WavWriter::create(path_, 16000, 1, clock_);
    ASSERT_TRUE(writer) << writer.error().message();

    // Until then the sizes are placeholders.
    auto open = read_wav(path_);
    EXPECT_EQ(open.riff_size, 0xFFFFFFFFu);
    EXPECT_EQ(open.data_size, 0xFFFFFFFFu);

    ASSERT_TRUE(writer->finalize());
    auto wav = read_wav(path_);
    EXPECT_EQ(wav.file_size, 44u);
    EXPECT_EQ(wav.riff, "RIFF");
    // The RIFF size leaves out the tag and the size field in front of it: 44 - 8 = 36.
    EXPECT_EQ(wav.riff_size, 36u);
    EXPECT_EQ(wav.wave, "WAVE");
    EXPECT_EQ(wav.fmt, "fmt ");
    EXPECT_EQ(wav.fmt_size, 16u);
    // Format 3 is IEEE float, hence 32 bits, 4 bytes per mono frame and 16000 * 4 = 64000 bytes a
    // second.
    EXPECT_EQ(wav.format, 3u);
    EXPECT_EQ(wav.channels, 1u);
    EXPECT_EQ(wav.sample_rate, 16000u);
    EXPECT_EQ(wav.byte_rate, 64000u);
    EXPECT_EQ(wav.block_align, 4u);
    EXPECT_EQ(wav.bits, 32u);
    EXPECT_EQ(wav.data, "data");
    EXPECT_EQ(wav.data_size, 0u);
    EXPECT_EQ(writer->duration_seconds(), 0.0f);
}

TEST_F(WavWriterTest, ConvertsSixteenBitInputAndKeepsFloatsBitForBit) {
    auto writer = WavWriter::create(path_, 16000, 1, clock_);
    ASSERT_TRUE(writer);
    // Both integer formats are tried at the ends and the middle of their range. Signed values are
    // divided by 32767, so 32767 gives exactly 1 and -32768 goes slightly past -1. Unsigned ones
    // equal value / 65535 * 2 - 1, so 32768 lands near 0.0000153 and not on 0.
    const std::vector<std::int16_t> signed_values{-32768, 0, 32767};
    const std::vector<std::uint16_t> unsigned_values{0, 32768, 65535};
    // Floats outside -1 to 1 must come back unclamped.
    const std::vector<float> floats{2.5f, -3.0f, std::numeric_limits<float>::quiet_NaN()};
    ASSERT_TRUE(writer->write_samples_i16(signed_values));
    ASSERT_TRUE(writer->write_samples_u16(unsigned_values));
    ASSERT_TRUE(writer->write_samples_f32(floats));
    ASSERT_TRUE(writer->finalize());

    auto wav = read_wav(path_);
    ASSERT_EQ(wav.samples.size(), 9u);
    EXPECT_EQ(wav.data_size, 36u);
    EXPECT_FLOAT_EQ(wav.samples[0], -1.0000305f);
    EXPECT_EQ(wav.samples[1], 0.0f);
    EXPECT_EQ(wav.samples[2], 1.0f);
    EXPECT_EQ(wav.samples[3], -1.0f);
    EXPECT_NEAR(wav.samples[4], 0.0000153f, 1e-7f);
    EXPECT_EQ(wav.samples[5], 1.0f);
    EXPECT_EQ(wav.samples[6], 2.5f);
    EXPECT_EQ(wav.samples[7], -3.0f);
    // NaN is unequal even to itself, so the bit patterns are compared.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(wav.samples[8]), std::bit_cast<std::uint32_t>(floats[2]));
}

TEST_F(WavWriterTest, StereoSecondCountsBothChannels) {
    auto writer = WavWriter::create(path_, 48000, 2, clock_);
    ASSERT_TRUE(writer);
    // 96000 samples are 48000 frames of two; dividing them by the rate alone would give two
    // seconds.
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(96000, 0.25f)));
    ASSERT_TRUE(writer->finalize());
    EXPECT_EQ(writer->samples_written(), 96000u);
    EXPECT_EQ(writer->duration_seconds(), 1.0f);

    auto wav = read_wav(path_);
    EXPECT_EQ(wav.byte_rate, 384000u);
    EXPECT_EQ(wav.block_align, 8u);
    EXPECT_EQ(wav.data_size, 384000u);
    EXPECT_EQ(wav.riff_size, 384036u);
    EXPECT_EQ(wav.samples.size(), 96000u);
}

TEST_F(WavWriterTest, SizesAreRefreshedAtMostOnceASecondWhileWriting) {
    auto writer = WavWriter::create(path_, 16000, 1, clock_);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(100, 0.5f)));
    // At 999 ms the placeholder must still stand; the further millisecond below makes the next
    // write refresh it.
    clock_.advance(999ms);
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(100, 0.5f)));
    EXPECT_EQ(read_wav(path_).data_size, 0xFFFFFFFFu);

    clock_.advance(1ms);
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(100, 0.5f)));
    auto wav = read_wav(path_);
    // The sizes include the write that triggered the refresh: 3 * 100 * 4 = 1200 bytes, not 800.
    EXPECT_EQ(wav.data_size, 1200u);
    EXPECT_EQ(wav.riff_size, 1236u);
    // The refresh flushed what came before it.
    EXPECT_EQ(wav.samples.size(), 300u);

    // The next refresh counts from that one.
    clock_.advance(500ms);
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(100, 0.5f)));
    // 400 samples have been written by now, yet the header still describes 300.
    EXPECT_EQ(read_wav(path_).data_size, 1200u);
}

// The size fields are 32 bits wide: a recording that reaches the largest
// describable size keeps the whole frames that fit and drops the rest,
// instead of writing sizes that wrapped around.
TEST_F(WavWriterTest, StopsAtTheSizeLimitWithExactSizes) {
    const std::uint64_t limit = 10 * 2 * 4;  // ten stereo frames
    auto writer = WavWriter::create(path_, 48000, 2, clock_, limit);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(16, 1.0f)));
    // Four of these 16 samples fit (20 - 16). The third write fits none and still reports success,
    // so a full file is not an error to the caller.
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(16, 2.0f)));
    ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(16, 3.0f)));
    ASSERT_TRUE(writer->finalize());
    EXPECT_EQ(writer->samples_written(), 20u);

    auto wav = read_wav(path_);
    EXPECT_EQ(wav.data_size, 80u);
    EXPECT_EQ(wav.riff_size, 116u);
    ASSERT_EQ(wav.samples.size(), 20u);
    EXPECT_EQ(wav.samples[15], 1.0f);
    EXPECT_EQ(wav.samples[16], 2.0f);
    EXPECT_EQ(wav.samples[19], 2.0f);
}

TEST(WavWriterLimit, DefaultLimitIsTheLargestWholeFrameSizeTheFieldsHold) {
    for (std::uint16_t channels : std::initializer_list<std::uint16_t>{1, 2, 3, 6}) {
        // The limit is 64 bits wide, so the sums below cannot wrap. Together the three checks
        // leave a single value: with three channels a frame is 12 bytes, and 4294967295 - 36 =
        // 4294967259 rounds down to 4294967256.
        const std::uint64_t limit = WavWriter::max_data_bytes(channels);
        const std::uint64_t frame = channels * 4u;
        EXPECT_EQ(limit % frame, 0u) << channels;
        EXPECT_LE(limit + 36, 0xFFFFFFFFu) << channels;
        EXPECT_GT(limit + 36 + frame, 0xFFFFFFFFu) << channels;
    }
}

TEST_F(WavWriterTest, ReplacesAnExistingFile) {
    {
        // The scope closes the old file, so its 5000 bytes are on disk before the writer takes the
        // path; bytes left over would show in the final size.
        std::ofstream old(path_, std::ios::binary);
        old << std::string(5000, 'x');
    }
    auto writer = WavWriter::create(path_, 16000, 1, clock_);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->finalize());
    EXPECT_EQ(fs::file_size(path_), 44u);
}

// A recording is the user's voice: readable by its owner alone, whatever
// the umask lets through.
TEST_F(WavWriterTest, ANewRecordingIsOwnerOnly) {
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test. 022 would let others read the file, so the mode checked below has to come from the
    // writer.
    const mode_t previous = ::umask(022);
    auto writer = WavWriter::create(path_, 16000, 1, clock_);
    ::umask(previous);
    ASSERT_TRUE(writer);
    EXPECT_EQ(fs::status(path_).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WavWriterTest, CreationFailsWithTheSystemError) {
    // The parent folder does not exist, and the writer reports that instead of creating it.
    auto writer = WavWriter::create(folder_.path() / "missing" / "take.wav", 16000, 1, clock_);
    ASSERT_FALSE(writer);
    EXPECT_EQ(writer.error(), std::errc::no_such_file_or_directory);
}

TEST_F(WavWriterTest, DestructionFinalizes) {
    {
        // Nothing calls finalize here: leaving the scope has to put 10 * 4 = 40 into the header.
        auto writer = WavWriter::create(path_, 16000, 1, clock_);
        ASSERT_TRUE(writer);
        ASSERT_TRUE(writer->write_samples_f32(std::vector<float>(10, 0.5f)));
    }
    auto wav = read_wav(path_);
    EXPECT_EQ(wav.data_size, 40u);
    EXPECT_EQ(wav.samples.size(), 10u);
}

TEST_F(WavWriterTest, LoopAnswersFinalizeAndReadsNothingBehindIt) {
    auto writer = WavWriter::create(path_, 16000, 1, clock_);
    ASSERT_TRUE(writer);
    auto [sender, receiver] = channel<WriterMessage>();
    auto [reply, answer] = oneshot<FinalizeReply>();
    // 16000 samples go ahead of Finalize, one second in mono. The 100 behind it must show neither
    // in the size nor in the duration.
    ASSERT_TRUE(sender.send(std::vector<float>(8000, 0.5f)));
    ASSERT_TRUE(sender.send(std::vector<std::int16_t>(8000, 0)));
    ASSERT_TRUE(sender.send(Finalize{std::move(reply)}));
    ASSERT_TRUE(sender.send(std::vector<float>(100, 0.5f)));
    // The sender stays alive: the loop must end on Finalize alone.
    std::thread loop(wav_writer_loop, std::move(receiver), std::move(*writer));
    // Once the loop has been joined, the reply and the file are both settled and can be read
    // without waiting.
    loop.join();

    auto finalized = answer.recv();
    ASSERT_TRUE(finalized);
    EXPECT_EQ(finalized->sample_rate, 16000u);
    EXPECT_EQ(finalized->channels, 1u);
    EXPECT_EQ(finalized->duration_seconds, 1.0f);
    auto wav = read_wav(path_);
    EXPECT_EQ(wav.data_size, 64000u);
    EXPECT_EQ(wav.samples.size(), 16000u);
    // The loop released its end: later sends fail.
    EXPECT_FALSE(sender.send(std::vector<float>(1, 0.0f)));
}

TEST_F(WavWriterTest, LoopEndsAndFinalizesWhenEverySenderIsGone) {
    auto writer = WavWriter::create(path_, 16000, 1, clock_);
    ASSERT_TRUE(writer);
    auto [sender, receiver] = channel<WriterMessage>();
    // Sent before the sender goes, so the message is still in the channel when it closes and has
    // to be written before the loop ends.
    ASSERT_TRUE(sender.send(std::vector<std::uint16_t>(4, 65535)));
    { auto gone = std::move(sender); }
    // This runs on the test's own thread, so the loop must return by itself once the channel is
    // drained and closed.
    wav_writer_loop(std::move(receiver), std::move(*writer));
    auto wav = read_wav(path_);
    EXPECT_EQ(wav.data_size, 16u);
    EXPECT_EQ(wav.samples, std::vector<float>(4, 1.0f));
}

}  // namespace
}  // namespace tovra::recorder
