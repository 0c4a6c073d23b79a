// The capture worker on its own: a fake stream feeds it, the test sends its
// commands and holds the writer channels it attaches, so every chunk the
// worker forwards can be seen.

#include <gtest/gtest.h>

#include <thread>
#include <variant>
#include <vector>

#include "platform/fake/fake_audio_host.h"
#include "recorder/capture_worker.h"
#include "recorder_test_support.h"

namespace tovra::recorder {
namespace {

namespace fs = std::filesystem;

using namespace std::chrono_literals;
using platform::FakeAudioDevice;
using platform::FakeStream;
using platform::SampleFormat;
using platform::StreamConfig;

constexpr std::size_t kBlock = 160;

TEST(PrerollBuffer, LimitIsThreeHundredMillisecondsOfSampleValues) {
    EXPECT_EQ(PrerollBuffer::max_samples_for(16000), 4800u);
    EXPECT_EQ(PrerollBuffer::max_samples_for(48000), 14400u);  // 150 ms of stereo
    EXPECT_EQ(PrerollBuffer::max_samples_for(44100), 13230u);
}

TEST(PrerollBuffer, KeepsTheNewestWholeChunksUnderTheLimit) {
    PrerollBuffer preroll(4800);
    for (int i = 0; i < 9; ++i)
        preroll.push(std::vector<float>(512, float(i)));
    EXPECT_EQ(preroll.chunk_count(), 9u);
    EXPECT_EQ(preroll.total_samples(), 4608u);

    // The tenth reaches 5120 and pushes the oldest out: steady at 288 ms.
    preroll.push(std::vector<float>(512, 9.0f));
    EXPECT_EQ(preroll.chunk_count(), 9u);
    EXPECT_EQ(preroll.total_samples(), 4608u);
    auto chunks = preroll.take();
    EXPECT_EQ(std::get<std::vector<float>>(chunks.front())[0], 1.0f);
    EXPECT_EQ(std::get<std::vector<float>>(chunks.back())[0], 9.0f);
    EXPECT_EQ(preroll.total_samples(), 0u);
    EXPECT_EQ(preroll.chunk_count(), 0u);
}

TEST(PrerollBuffer, AChunkLongerThanTheLimitStaysAlone) {
    PrerollBuffer preroll(4800);
    preroll.push(std::vector<std::int16_t>(100, 1));
    preroll.push(std::vector<std::int16_t>(6000, 2));
    EXPECT_EQ(preroll.chunk_count(), 1u);
    EXPECT_EQ(preroll.total_samples(), 6000u);
    preroll.push(std::vector<std::int16_t>(100, 3));
    EXPECT_EQ(preroll.chunk_count(), 1u);
    EXPECT_EQ(preroll.total_samples(), 100u);
}

// A worker on a fake device, with the test as its only commander.
class CaptureWorkerTest : public ::testing::Test {
protected:
    void start(StreamConfig config = {1, 16000, SampleFormat::F32}) {
        auto [sender, receiver] = channel<WorkerMessage>();
        commands_.emplace(sender);
        auto [ready, report] = oneshot<std::expected<void, std::string>>();
        WorkerSetup setup{device_, config, std::move(receiver), std::move(sender), is_recording_, failed_,
                          std::move(ready)};
        thread_ = std::thread(audio_worker_loop, std::move(setup));
        auto reported = report.recv();
        ASSERT_TRUE(reported);
        ASSERT_TRUE(*reported);
        stream_ = device_->wait_for_stream(1);
        ASSERT_NE(stream_, nullptr);
    }

    void TearDown() override {
        if (commands_)
            (void)commands_->send(WorkerCommand(Shutdown{}));
        commands_.reset();
        if (thread_.joinable())
            thread_.join();
    }

    // Sends a command that is acknowledged and waits for the acknowledgement,
    // so that every block delivered before it has been handled.
    template <class Command>
    void command() {
        auto [ack, acknowledged] = oneshot<std::monostate>();
        ASSERT_TRUE(commands_->send(WorkerCommand(Command{std::move(ack)})));
        ASSERT_TRUE(acknowledged.recv());
    }

    // Attaches a fresh writer channel; the worker holds the only sender.
    Receiver<WriterMessage> attach() {
        auto [writer, received] = channel<WriterMessage>();
        auto [ack, acknowledged] = oneshot<std::monostate>();
        EXPECT_TRUE(commands_->send(WorkerCommand(AttachWriter{std::move(writer), std::move(ack)})));
        EXPECT_TRUE(acknowledged.recv());
        return std::move(received);
    }

    void deliver(float tag) { ASSERT_TRUE(stream_->deliver(std::span<const float>(test::tagged_block(tag, kBlock)))); }

    // Tags of the float chunks waiting in a writer channel.
    static std::vector<float> received_tags(Receiver<WriterMessage>& writer) {
        std::vector<float> tags;
        while (auto message = writer.try_recv())
            tags.push_back(std::get<std::vector<float>>(*message).at(0));
        return tags;
    }

    // A recording on a stream that collects blocks of this length, one block
    // in; answers its writer.
    Receiver<WriterMessage> record_one_block(std::chrono::milliseconds block) {
        device_->set_block_duration(block);
        start();
        auto writer = attach();
        command<Start>();
        deliver(1);
        return writer;
    }

    // Sends Stop without waiting; answers where its acknowledgement comes.
    OneshotReceiver<std::monostate> send_stop() {
        auto [ack, acknowledged] = oneshot<std::monostate>();
        EXPECT_TRUE(commands_->send(WorkerCommand(Stop{std::move(ack)})));
        return std::move(acknowledged);
    }

    static bool released_by_worker(Receiver<WriterMessage>& writer) {
        auto next = writer.try_recv();
        return !next && next.error().kind == TryRecvError::Kind::disconnected;
    }

    std::shared_ptr<FakeAudioDevice> device_ =
        std::make_shared<FakeAudioDevice>("Mic", std::vector<platform::SupportedInputConfig>{});
    std::shared_ptr<std::atomic<bool>> is_recording_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> failed_ = std::make_shared<std::atomic<bool>>(false);
    std::optional<Sender<WorkerMessage>> commands_;
    std::thread thread_;
    std::shared_ptr<FakeStream> stream_;
};

// Blocks still waiting for the worker when Stop arrives were captured
// before the stop: they end the recording instead of starting the next
// pre-roll.
TEST_F(CaptureWorkerTest, BlocksQueuedBeforeStopGoToTheRecording) {
    start();
    deliver(1);  // pre-roll
    auto writer = attach();
    command<Start>();
    for (int tag = 2; tag <= 40; ++tag)
        deliver(float(tag));
    command<Stop>();
    deliver(41);  // after the stop: the next pre-roll

    std::vector<float> expected;
    for (int tag = 1; tag <= 40; ++tag)
        expected.push_back(float(tag));
    EXPECT_EQ(received_tags(writer), expected);
    EXPECT_TRUE(released_by_worker(writer));
    EXPECT_FALSE(is_recording_->load());

    auto next = attach();
    command<Start>();
    EXPECT_EQ(received_tags(next), std::vector<float>{41});
}

// A stream that collects long blocks has not delivered the last moments
// before the stop yet: the block in flight then ends the recording, and only
// the one after it starts the next pre-roll.
TEST_F(CaptureWorkerTest, StopWaitsForTheBlockInFlightOfAStreamWithLongBlocks) {
    auto writer = record_one_block(std::chrono::seconds(30));
    auto acknowledged = send_stop();
    deliver(2);  // in flight at the stop
    deliver(3);
    ASSERT_TRUE(acknowledged.recv());
    EXPECT_EQ(received_tags(writer), (std::vector<float>{1, 2}));
    EXPECT_TRUE(released_by_worker(writer));

    auto next = attach();
    command<Start>();
    EXPECT_EQ(received_tags(next), std::vector<float>{3});
}

// Nothing more comes (a stalled server): the stop ends after two block
// lengths all the same.
TEST_F(CaptureWorkerTest, StopEndsWithoutTheBlockInFlightWhenNoneComes) {
    auto writer = record_one_block(std::chrono::milliseconds(20));
    command<Stop>();
    EXPECT_EQ(received_tags(writer), std::vector<float>{1});
    EXPECT_TRUE(released_by_worker(writer));
    EXPECT_FALSE(is_recording_->load());
}

// A command that comes while the stop waits ends the wait and is served
// after the stop, in its order.
TEST_F(CaptureWorkerTest, CommandDuringTheWaitIsServedAfterTheStop) {
    auto writer = record_one_block(std::chrono::seconds(30));
    auto acknowledged = send_stop();
    command<Start>();
    ASSERT_TRUE(acknowledged.recv());
    EXPECT_EQ(received_tags(writer), std::vector<float>{1});
    EXPECT_TRUE(released_by_worker(writer));
    EXPECT_TRUE(is_recording_->load());
}

TEST_F(CaptureWorkerTest, StartWithoutWriterNeitherDrainsNorGrowsThePreroll) {
    start();
    deliver(1);
    command<Start>();
    EXPECT_TRUE(is_recording_->load());
    deliver(2);  // recording without a sink: dropped

    // Attaching does not drain; live blocks flow at once since the flag is set.
    auto writer = attach();
    deliver(3);
    // The next Start with a sink does drain.
    command<Start>();
    EXPECT_EQ(received_tags(writer), (std::vector<float>{3, 1}));
}

TEST_F(CaptureWorkerTest, StopWithoutWriterClearsFlagAndPreroll) {
    start();
    deliver(1);
    command<Start>();
    command<Stop>();
    EXPECT_FALSE(is_recording_->load());
    auto writer = attach();
    command<Start>();
    deliver(2);
    command<Stop>();
    EXPECT_EQ(received_tags(writer), std::vector<float>{2});
}

// Closing a session detaches its writer: nothing more is sent to it and the
// worker lets go of its channel, while the recording flag stays as it was.
TEST_F(CaptureWorkerTest, DetachWriterStopsDeliveryToThatWriter) {
    start();
    auto writer = attach();
    command<Start>();
    deliver(1);
    command<DetachWriter>();
    deliver(2);
    command<DetachWriter>();  // a second one is harmless and syncs

    EXPECT_EQ(received_tags(writer), std::vector<float>{1});
    EXPECT_TRUE(released_by_worker(writer));
    EXPECT_TRUE(is_recording_->load());
}

TEST_F(CaptureWorkerTest, SecondAttachReplacesTheFirstWriter) {
    start();
    auto first = attach();
    command<Start>();
    deliver(1);
    auto second = attach();
    deliver(2);
    command<Stop>();
    EXPECT_EQ(received_tags(first), std::vector<float>{1});
    EXPECT_TRUE(released_by_worker(first));
    EXPECT_EQ(received_tags(second), std::vector<float>{2});
}

TEST_F(CaptureWorkerTest, SixteenBitBlocksKeepTheirVariant) {
    for (auto format : {SampleFormat::I16, SampleFormat::U16}) {
        SCOPED_TRACE(platform::sample_format_name(format));
        device_ = std::make_shared<FakeAudioDevice>("Mic", std::vector<platform::SupportedInputConfig>{});
        start({1, 16000, format});
        auto writer = attach();
        command<Start>();
        if (format == SampleFormat::I16)
            ASSERT_TRUE(stream_->deliver(std::span<const std::int16_t>(std::vector<std::int16_t>{-5, 5})));
        else
            ASSERT_TRUE(stream_->deliver(std::span<const std::uint16_t>(std::vector<std::uint16_t>{7, 9})));
        command<Stop>();
        auto message = writer.try_recv();
        ASSERT_TRUE(message);
        if (format == SampleFormat::I16)
            EXPECT_EQ(std::get<std::vector<std::int16_t>>(*message), (std::vector<std::int16_t>{-5, 5}));
        else
            EXPECT_EQ(std::get<std::vector<std::uint16_t>>(*message), (std::vector<std::uint16_t>{7, 9}));
        TearDown();
    }
}

TEST_F(CaptureWorkerTest, ShutdownEndsTheWorkerAndReleasesTheStream) {
    test::LogCapture log;
    start();
    command<Stop>();
    ASSERT_TRUE(commands_->send(WorkerCommand(Shutdown{})));
    thread_.join();
    EXPECT_TRUE(stream_->released());
    EXPECT_FALSE(failed_->load());
    EXPECT_TRUE(log.contains("[tovra_lib::recorder::recorder][INFO] [Recorder] Persistent audio stream warm on device "
                             "(16000 Hz, 1 ch)"));
    EXPECT_TRUE(log.contains("[tovra_lib::recorder::recorder][INFO] [Recorder] Shutting down audio worker"));
}

// A worker whose stream cannot run ends at once and says so through the
// shared flag, so that the next warm-up replaces it.
TEST_F(CaptureWorkerTest, BuildOrPlayFailureEndsTheWorkerAsFailed) {
    struct Case {
        bool build;
        std::string line;
        std::string report;
    };
    for (const Case& c : {Case{true, "[Recorder] Failed to build warm stream: Failed to build input stream: busy",
                               "Failed to build warm stream: Failed to build input stream: busy"},
                          Case{false, "[Recorder] Failed to start warm stream: busy",
                               "Failed to start warm stream: busy"}}) {
        SCOPED_TRACE(c.line);
        test::LogCapture log;
        auto device = std::make_shared<FakeAudioDevice>("Mic", std::vector<platform::SupportedInputConfig>{});
        (c.build ? device->set_build_error("busy") : device->set_play_error("busy"));
        auto [sender, receiver] = channel<WorkerMessage>();
        auto [ready, report] = oneshot<std::expected<void, std::string>>();
        auto failed = std::make_shared<std::atomic<bool>>(false);
        audio_worker_loop(WorkerSetup{device, {1, 16000, SampleFormat::F32}, std::move(receiver), sender,
                                      is_recording_, failed, std::move(ready)});
        EXPECT_TRUE(failed->load());
        EXPECT_TRUE(log.contains("[tovra_lib::recorder::recorder][ERROR] " + c.line));
        auto reported = report.recv();
        ASSERT_TRUE(reported);
        ASSERT_FALSE(*reported);
        EXPECT_EQ(reported->error(), c.report);
        if (!c.build) {
            EXPECT_TRUE(device->wait_for_stream(1)->released());
        }
        // The worker's end of the channel is gone.
        EXPECT_FALSE(sender.send(WorkerCommand(Shutdown{})));
    }
}

// A worker whose report finds nobody waiting (the warm-up gave up on it)
// ends at once and releases its stream.
TEST_F(CaptureWorkerTest, WorkerNobodyWaitsForEndsAfterItsReport) {
    auto [sender, receiver] = channel<WorkerMessage>();
    auto [ready, report] = oneshot<std::expected<void, std::string>>();
    { auto gone = std::move(report); }
    audio_worker_loop(WorkerSetup{device_, {1, 16000, SampleFormat::F32}, std::move(receiver), sender, is_recording_,
                                  failed_, std::move(ready)});
    EXPECT_TRUE(device_->wait_for_stream(1)->released());
    EXPECT_FALSE(failed_->load());
}

TEST_F(CaptureWorkerTest, OnlyDeviceLossMarksTheWorkerFailed) {
    test::LogCapture log;
    start();
    stream_->raise_error({platform::StreamError::Kind::other, "overrun"});
    EXPECT_FALSE(failed_->load());
    stream_->lose_device();
    EXPECT_TRUE(failed_->load());
    EXPECT_FALSE(stream_->deliver(std::span<const float>(test::tagged_block(1, kBlock))));
    EXPECT_TRUE(log.contains("[tovra_lib::recorder::recorder][ERROR] [Recorder] Audio stream error: overrun"));
    EXPECT_TRUE(log.contains(
        "[tovra_lib::recorder::recorder][ERROR] [Recorder] Audio stream error: The requested device is no longer "
        "available. For example, it has been unplugged."));
    // It still answers, so a session on it can be stopped.
    command<Stop>();
}

}  // namespace
}  // namespace tovra::recorder
