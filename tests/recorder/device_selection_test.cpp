// Which device and which stream format a warm-up picks, when a warm worker
// is kept, and the device list.

#include <gtest/gtest.h>

#include <functional>

#include "platform/fake/fake_audio_host.h"
#include "recorder/device_selection.h"
#include "recorder/recorder_state.h"

namespace tovra::recorder {
namespace {

using platform::FakeAudioHost;
using platform::SampleFormat;
using platform::StreamConfig;
using platform::SupportedInputConfig;
using enum SampleFormat;

// The expected value is either the chosen format or the exact error text, so one comparison covers
// both outcomes.
struct SelectionCase {
    std::string name;
    std::vector<SupportedInputConfig> ranges;
    std::uint32_t target;
    std::expected<StreamConfig, std::string> expected;
};

// Mono outranks list order when both ranges hold the rate, so the first case takes the later I16
// range. When no range holds it, the nearest end of a mono range wins: for 16000, 22050 is 6050
// away and 44100 is 28100 away. In the tie, 24000 and 8000 are both 8000 away and the first listed
// stays. Without mono, distance no longer counts: 44100 is taken although 32000 is closer.
TEST(SelectInputConfig, RulesInOrder) {
    const std::vector<SelectionCase> cases = {
        {"mono range holding the rate", {{2, 8000, 48000, F32}, {1, 8000, 48000, I16}}, 16000, StreamConfig{1, 16000, I16}},
        {"any range holding the rate", {{2, 8000, 48000, F32}, {1, 44100, 44100, F32}}, 16000, StreamConfig{2, 16000, F32}},
        {"closest mono rate", {{1, 44100, 48000, F32}, {1, 22050, 22050, U16}}, 16000, StreamConfig{1, 22050, U16}},
        {"tie keeps the earlier", {{1, 24000, 24000, F32}, {1, 8000, 8000, F32}}, 16000, StreamConfig{1, 24000, F32}},
        {"closest from below", {{1, 8000, 11025, F32}, {2, 44100, 48000, F32}}, 16000, StreamConfig{1, 11025, F32}},
        {"no mono range: first at its minimum", {{2, 44100, 44100, F32}, {2, 32000, 32000, I16}}, 16000,
         StreamConfig{2, 44100, F32}},
        {"other formats are passed over", {{1, 8000, 48000, I24}, {2, 8000, 48000, I16}}, 16000,
         StreamConfig{2, 16000, I16}},
        {"no ranges", {}, 16000, std::unexpected(std::string("No supported input configurations"))},
        {"no accepted format", {{1, 8000, 48000, I24}, {1, 8000, 48000, I32}}, 16000,
         std::unexpected(std::string("No configurations with supported sample formats (F32, I16, U16)"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(select_input_config(c.ranges, c.target), c.expected);
    }
}

// The order in which the devices are added is the order the enumeration test expects. Speakers and
// the unnamed device are there to be passed over.
class WarmUpTest : public ::testing::Test {
protected:
    // FailuresPassTheHostsTextOn also calls this between its cases to put the default device back.
    void SetUp() override { host_->set_default_input(usb_); }

    std::shared_ptr<FakeAudioHost> host_ = std::make_shared<FakeAudioHost>();
    std::shared_ptr<platform::FakeAudioDevice> speakers_ = host_->add_device("Speakers", {}, /*input=*/false);
    std::shared_ptr<platform::FakeAudioDevice> unnamed_ = host_->add_device(std::nullopt, {{1, 16000, 16000, F32}});
    std::shared_ptr<platform::FakeAudioDevice> usb_ = host_->add_device("USB Mic", {{1, 8000, 48000, F32}});
    std::shared_ptr<platform::FakeAudioDevice> desk_ = host_->add_device("Desk Mic", {{2, 44100, 48000, I16}});
    RecorderState state_{host_};
};

// A warm worker is matched by the requested name alone: the second call asks for 48000, yet
// succeeds without building a stream and leaves 16000 in place. The state keeps the name as
// requested, "default", not the name of the device behind it.
TEST_F(WarmUpTest, WarmWorkerOnTheSameNameKeepsItsRate) {
    ASSERT_TRUE(state_.warm_up("default", 16000));
    ASSERT_TRUE(state_.warm_up("default", 48000));
    EXPECT_EQ(state_.sample_rate(), 16000u);
    EXPECT_EQ(state_.channels(), 1u);
    EXPECT_EQ(state_.device_name(), "default");
    EXPECT_EQ(usb_->wait_for_stream(1)->config(), (StreamConfig{1, 16000, F32}));
    EXPECT_EQ(usb_->build_attempts(), 1);
}

// Both spellings resolve to the default device, but the warm worker is compared by exact text. The
// change of case therefore releases the first stream and builds a second one, which takes the new
// rate.
TEST_F(WarmUpTest, AnotherSpellingOfDefaultStartsANewWorker) {
    ASSERT_TRUE(state_.warm_up("default", 16000));
    ASSERT_TRUE(state_.warm_up("Default", 48000));
    EXPECT_TRUE(usb_->wait_for_stream(1)->released());
    EXPECT_EQ(usb_->wait_for_stream(2)->config(), (StreamConfig{1, 48000, F32}));
    EXPECT_EQ(state_.device_name(), "Default");
    EXPECT_EQ(state_.sample_rate(), 48000u);
}

TEST_F(WarmUpTest, NamedDeviceIsMatchedExactly) {
    ASSERT_TRUE(state_.warm_up("Desk Mic", std::nullopt));
    // The device offers only stereo from 44100 to 48000, so with no rate requested it opens at the
    // lower end.
    EXPECT_EQ(desk_->wait_for_stream(1)->config(), (StreamConfig{2, 44100, I16}));
    EXPECT_EQ(state_.channels(), 2u);

    auto missing = state_.warm_up("desk mic", 16000);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Device 'desk mic' not found");
    // The previous worker went first: the state is cold.
    EXPECT_TRUE(desk_->wait_for_stream(1)->released());
    EXPECT_FALSE(state_.has_worker());
    EXPECT_EQ(state_.device_name(), std::nullopt);
    // A cold state reports no name and a rate of 0.
    EXPECT_EQ(state_.sample_rate(), 0u);
}

TEST_F(WarmUpTest, FailuresPassTheHostsTextOn) {
    struct Case {
        std::string name;
        // Sets up the failure on the shared fakes just before the warm-up runs.
        std::function<void()> script;
        std::string device;
        std::string error;
    };
    // "DEFAULT" reaches the default device lookup, so that name is recognised in any case, unlike
    // device names. An output-only device gets the same answer as one that does not exist.
    const std::vector<Case> cases = {
        {"no default", [&] { host_->set_default_input(nullptr); }, "DEFAULT", "No default input device available"},
        {"device list", [&] { host_->set_devices_error("host is gone"); }, "USB Mic", "host is gone"},
        {"configuration list", [&] { usb_->set_configs_error("cannot query"); }, "USB Mic", "cannot query"},
        {"output-only device", [] {}, "Speakers", "Device 'Speakers' not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        auto failed = state_.warm_up(c.device, 16000);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), c.error);
        EXPECT_FALSE(state_.has_worker());
        // The fakes are shared between the cases, so each failure is undone. A device list error
        // left in place would hide the configuration error of the next case.
        SetUp();
        host_->set_devices_error(std::nullopt);
        usb_->set_configs_error(std::nullopt);
    }
}

// A device whose formats are all unaccepted and one that lists none give different errors.
TEST_F(WarmUpTest, DeviceWithoutUsableFormatsIsRefused) {
    auto odd = host_->add_device("Odd Mic", {{1, 48000, 48000, I24}});
    auto refused = state_.warm_up("Odd Mic", 16000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No configurations with supported sample formats (F32, I16, U16)");
    auto empty = host_->add_device("Empty Mic", {});
    refused = state_.warm_up("Empty Mic", 16000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No supported input configurations");
    // Neither device was opened: the refusal comes from the listed ranges alone.
    EXPECT_EQ(odd->build_attempts() + empty->build_attempts(), 0);
}

TEST_F(WarmUpTest, EnumerationListsReadableInputDevicesInOrder) {
    // Two of the four devices remain: Speakers has no input, and the other has no name to list.
    EXPECT_EQ(state_.enumerate_devices(), (std::vector<std::string>{"USB Mic", "Desk Mic"}));

    host_->set_devices_error("host is gone");
    // Listing adds its own prefix to the host's text, while a warm-up passes the same text on
    // bare.
    EXPECT_EQ(state_.enumerate_devices(), std::unexpected(std::string("Failed to get input devices: host is gone")));

    RecorderState empty(std::make_shared<FakeAudioHost>());
    EXPECT_EQ(empty.enumerate_devices(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovra::recorder
