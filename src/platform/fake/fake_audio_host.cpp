/*
 * Simulates audio input in memory, with the test taking the part of the audio thread. The host
 * lists devices, a device builds streams, and each stream has two sides: the recorder gets a
 * Handle that plays and releases, while the device and the test share the FakeStream behind it.
 * Blocks pass from the test through deliver to the recorder's callback once play has succeeded.
 * Device and stream each have their own mutex and changed_: the device's wakes waits for holds and
 * tried plays, the stream's wakes waits for its release.
 */
#include "platform/fake/fake_audio_host.h"

#include <utility>

namespace tovra::platform {

namespace {

// Indexes 0 and 1 stand for F32 and I16 and the rest for U16, so this must follow the order of
// InputBlock's alternatives.
SampleFormat block_format(const InputBlock& block) {
    switch (block.index()) {
        case 0: return SampleFormat::F32;
        case 1: return SampleFormat::I16;
        default: return SampleFormat::U16;
    }
}

}  // namespace

// What the recorder owns; the FakeStream outlives it.
class FakeStream::Handle final : public InputStream {
public:
    Handle(std::shared_ptr<const FakeAudioDevice> device, std::shared_ptr<FakeStream> stream,
           std::optional<std::string> play_error, std::function<void()> on_play,
           std::chrono::milliseconds block_duration)
        : device_(std::move(device)),
          stream_(std::move(stream)),
          play_error_(std::move(play_error)),
          on_play_(std::move(on_play)),
          block_duration_(block_duration) {}

    std::chrono::milliseconds block_duration() const override { return block_duration_; }

    ~Handle() override {
        // Waits before touching the stream, so while the release is held a playing stream still
        // accepts blocks.
        device_->wait_while_held(&FakeAudioDevice::release_held_);
        DataCallback on_data;
        ErrorCallback on_error;
        {
            // Blocks until a deliver call in progress has returned; after that released_ makes
            // deliver refuse.
            std::lock_guard held(stream_->mutex_);
            stream_->playing_ = false;
            stream_->released_ = true;
            on_data = std::move(stream_->on_data_);
            on_error = std::move(stream_->on_error_);
        }
        stream_->changed_.notify_all();
        // The callbacks (and what they own) go away outside the lock.
    }

    std::expected<void, std::string> play() override {
        device_->wait_while_held(&FakeAudioDevice::play_held_);
        std::expected<void, std::string> result;
        if (play_error_) {
            result = std::unexpected(*play_error_);
        } else {
            std::lock_guard held(stream_->mutex_);
            // A stream that lost its device stays stopped, although play still returns success.
            stream_->playing_ = !stream_->lost_;
        }
        // Runs after a failed play too, since wait_for_stream waits for a tried play, not a
        // successful one. The stream's mutex is already released here, so it is not held while the
        // device's is taken.
        on_play_();
        return result;
    }

private:
    // Kept alive by a stream that a test leaves behind.
    std::shared_ptr<const FakeAudioDevice> device_;
    std::shared_ptr<FakeStream> stream_;
    // Copied from the device at build time, so a later set_play_error does not change this stream.
    std::optional<std::string> play_error_;
    std::function<void()> on_play_;
    std::chrono::milliseconds block_duration_;
};

FakeStream::FakeStream(StreamConfig config, DataCallback on_data, ErrorCallback on_error)
    : config_(config), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {}

StreamConfig FakeStream::config() const {
    std::lock_guard held(mutex_);
    return config_;
}

bool FakeStream::playing() const {
    std::lock_guard held(mutex_);
    return playing_;
}

bool FakeStream::released() const {
    std::lock_guard held(mutex_);
    return released_;
}

bool FakeStream::deliver(InputBlock block) {
    // Held through the callback, so that releasing the stream waits for a
    // block in flight, as a real backend's close does.
    std::lock_guard held(mutex_);
    if (!playing_ || lost_ || released_ || block_format(block) != config_.format || !on_data_)
        return false;
    // The callback must not call back into this FakeStream or destroy its Handle: both lock
    // mutex_, which this thread already holds and which is not recursive.
    on_data_(block);
    return true;
}

void FakeStream::raise_error(StreamError error) {
    std::lock_guard held(mutex_);
    if (on_error_)
        on_error_(error);
}

void FakeStream::lose_device() {
    std::lock_guard held(mutex_);
    // Never cleared: play reads it to keep the stream stopped, and deliver refuses blocks from
    // here on.
    lost_ = true;
    playing_ = false;
    if (on_error_)
        on_error_(StreamError{StreamError::Kind::device_not_available, std::string(device_not_available_description)});
}

bool FakeStream::wait_released(std::chrono::milliseconds timeout) const {
    std::unique_lock held(mutex_);
    // The predicate is checked before waiting, so a release that came before the call returns true
    // at once, even with a zero timeout.
    return changed_.wait_for(held, timeout, [&] { return released_; });
}

FakeAudioDevice::FakeAudioDevice(std::optional<std::string> name, std::vector<SupportedInputConfig> configs,
                                 bool input)
    : name_(std::move(name)), configs_(std::move(configs)), input_(input) {}

void FakeAudioDevice::set_configs_error(std::optional<std::string> error) {
    std::lock_guard held(mutex_);
    configs_error_ = std::move(error);
}

void FakeAudioDevice::set_build_error(std::optional<std::string> error) {
    std::lock_guard held(mutex_);
    build_error_ = std::move(error);
}

void FakeAudioDevice::set_play_error(std::optional<std::string> error) {
    std::lock_guard held(mutex_);
    play_error_ = std::move(error);
}

// Needs no lock, because name_ is const and set in the constructor, as input_ is.
std::expected<std::string, std::string> FakeAudioDevice::name() const {
    if (!name_)
        return std::unexpected(std::string("device name unavailable"));
    return *name_;
}

bool FakeAudioDevice::supports_input() const { return input_; }

std::expected<std::vector<SupportedInputConfig>, std::string> FakeAudioDevice::supported_input_configs() const {
    std::lock_guard held(mutex_);
    if (configs_error_)
        return std::unexpected(*configs_error_);
    return configs_;
}

std::expected<std::unique_ptr<InputStream>, std::string> FakeAudioDevice::build_input_stream(
    const StreamConfig& config, DataCallback on_data, ErrorCallback on_error) {
    std::unique_lock held(mutex_);
    ++build_attempts_;
    // A scripted error wins over the format check: with both present the caller gets the scripted
    // text, and value_or supplies the format message only when no error was scripted.
    if (build_error_ || (config.format != SampleFormat::F32 && config.format != SampleFormat::I16 &&
                         config.format != SampleFormat::U16)) {
        auto error = build_error_.value_or("sample format not supported");
        held.unlock();
        changed_.notify_all();
        return std::unexpected(std::move(error));
    }
    // The constructor is private and open to this class only as a friend, so std::make_shared
    // could not call it.
    auto stream = std::shared_ptr<FakeStream>(new FakeStream(config, std::move(on_data), std::move(on_error)));
    // streams_ and play_tried_ grow together and never shrink, so this index stays valid for both.
    const std::size_t index = streams_.size();
    streams_.push_back(stream);
    play_tried_.push_back(false);
    // The device must be owned by a shared_ptr, as add_device arranges, or shared_from_this
    // throws. The callback may capture a plain this because the Handle that stores it also keeps
    // the device alive.
    auto handle = std::make_unique<FakeStream::Handle>(shared_from_this(), stream, play_error_, [this, index] {
        {
            std::lock_guard inner(mutex_);
            play_tried_[index] = true;
        }
        changed_.notify_all();
    }, block_duration_);
    held.unlock();
    changed_.notify_all();
    return handle;
}

void FakeAudioDevice::hold_play(bool held) {
    {
        std::lock_guard lock(mutex_);
        play_held_ = held;
    }
    changed_.notify_all();
}

void FakeAudioDevice::hold_release(bool held) {
    {
        std::lock_guard lock(mutex_);
        release_held_ = held;
    }
    changed_.notify_all();
}

void FakeAudioDevice::set_block_duration(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    block_duration_ = duration;
}

// The member pointer lets one wait serve both flags: play passes play_held_ and the Handle's
// destructor release_held_. There is no timeout, so a test that sets a hold has to lift it or the
// waiting thread never continues.
void FakeAudioDevice::wait_while_held(bool FakeAudioDevice::*held) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !(this->*held); });
}

int FakeAudioDevice::build_attempts() const {
    std::lock_guard held(mutex_);
    return build_attempts_;
}

std::shared_ptr<FakeStream> FakeAudioDevice::wait_for_stream(std::size_t count,
                                                             std::chrono::milliseconds timeout) const {
    std::unique_lock held(mutex_);
    // For count 2 this needs two streams and play_tried_[1] set. The first test keeps a count of 0
    // from wrapping around in count - 1; such a call runs into the timeout and returns null.
    const bool ready = changed_.wait_for(
        held, timeout, [&] { return count >= 1 && streams_.size() >= count && play_tried_[count - 1]; });
    return ready ? streams_[count - 1] : nullptr;
}

std::shared_ptr<FakeAudioDevice> FakeAudioHost::add_device(std::optional<std::string> name,
                                                           std::vector<SupportedInputConfig> configs, bool input) {
    auto device = std::make_shared<FakeAudioDevice>(std::move(name), std::move(configs), input);
    std::lock_guard held(mutex_);
    devices_.push_back(device);
    return device;
}

// The device need not be in the list, and add_device does not set a default by itself.
void FakeAudioHost::set_default_input(std::shared_ptr<FakeAudioDevice> device) {
    std::lock_guard held(mutex_);
    default_input_ = std::move(device);
}

void FakeAudioHost::set_devices_error(std::optional<std::string> error) {
    std::lock_guard held(mutex_);
    devices_error_ = std::move(error);
}

std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> FakeAudioHost::devices() {
    std::lock_guard held(mutex_);
    if (devices_error_)
        return std::unexpected(*devices_error_);
    // The range constructor converts each pointer to the base type. The caller gets a snapshot:
    // devices added later are not in it, but the devices themselves are shared.
    return std::vector<std::shared_ptr<AudioDevice>>(devices_.begin(), devices_.end());
}

std::shared_ptr<AudioDevice> FakeAudioHost::default_input_device() {
    std::lock_guard held(mutex_);
    return default_input_;
}

}  // namespace tovra::platform
