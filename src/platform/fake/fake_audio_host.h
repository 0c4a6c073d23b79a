#pragma once
// An audio host for tests: scripted devices and configurations, streams that
// the test drives block by block, and injectable failures (device list,
// configuration list, build, play, stream errors, device loss).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/audio_host.h"

namespace tovra::platform {

// The test's side of one built stream. The recorder owns the InputStream;
// this handle stays usable after the recorder released it.
class FakeStream {
public:
    StreamConfig config() const;
    bool playing() const;
    bool released() const;

    // Runs the data callback with one block, as the audio thread would.
    // Returns false (and delivers nothing) when the stream is not playing,
    // was released, lost its device, or the block's type is not the
    // stream's format.
    bool deliver(InputBlock block);
    bool deliver(std::span<const float> samples) { return deliver(InputBlock(samples)); }
    bool deliver(std::span<const std::int16_t> samples) { return deliver(InputBlock(samples)); }
    bool deliver(std::span<const std::uint16_t> samples) { return deliver(InputBlock(samples)); }

    // Runs the error callback; nothing else changes.
    void raise_error(StreamError error);
    // Runs the error callback with the device-loss error and pauses the
    // stream for good, the way a backend reports an unplugged device.
    void lose_device();

    // Waits until the recorder released the stream; false on timeout.
    bool wait_released(std::chrono::milliseconds timeout) const;

private:
    friend class FakeAudioDevice;
    class Handle;
    FakeStream(StreamConfig config, DataCallback on_data, ErrorCallback on_error);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    StreamConfig config_;
    DataCallback on_data_;
    ErrorCallback on_error_;
    bool playing_ = false;
    bool lost_ = false;
    bool released_ = false;
};

class FakeAudioDevice final : public AudioDevice, public std::enable_shared_from_this<FakeAudioDevice> {
public:
    // A name of nullopt cannot be read.
    FakeAudioDevice(std::optional<std::string> name, std::vector<SupportedInputConfig> configs, bool input = true);

    // Failures for the following calls; nullopt clears one.
    void set_configs_error(std::optional<std::string> error);
    void set_build_error(std::optional<std::string> error);
    void set_play_error(std::optional<std::string> error);
    // While held, play() or the release of a stream waits, as on an audio
    // server that does not answer.
    void hold_play(bool held);
    void hold_release(bool held);
    // What the streams built afterwards report as their block length.
    void set_block_duration(std::chrono::milliseconds duration);

    std::expected<std::string, std::string> name() const override;
    bool supports_input() const override;
    std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const override;
    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                               DataCallback on_data,
                                                                               ErrorCallback on_error) override;

    // Builds tried so far, failed ones included.
    int build_attempts() const;
    // Waits until the count-th stream (1 for the first) was built and its
    // play was tried; null on timeout.
    std::shared_ptr<FakeStream> wait_for_stream(std::size_t count,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    friend class FakeStream;
    void wait_while_held(bool FakeAudioDevice::*held) const;

    const std::optional<std::string> name_;
    const std::vector<SupportedInputConfig> configs_;
    const bool input_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<std::string> configs_error_;
    std::optional<std::string> build_error_;
    std::optional<std::string> play_error_;
    std::chrono::milliseconds block_duration_{0};
    bool play_held_ = false;
    bool release_held_ = false;
    int build_attempts_ = 0;
    std::vector<std::shared_ptr<FakeStream>> streams_;
    std::vector<bool> play_tried_;
};

class FakeAudioHost final : public AudioHost {
public:
    // Appends a device to the host's list and returns it for scripting.
    std::shared_ptr<FakeAudioDevice> add_device(std::optional<std::string> name,
                                                std::vector<SupportedInputConfig> configs, bool input = true);
    // The default input device; null for none.
    void set_default_input(std::shared_ptr<FakeAudioDevice> device);
    void set_devices_error(std::optional<std::string> error);

    std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> devices() override;
    std::shared_ptr<AudioDevice> default_input_device() override;

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<FakeAudioDevice>> devices_;
    std::shared_ptr<FakeAudioDevice> default_input_;
    std::optional<std::string> devices_error_;
};

}  // namespace tovra::platform
