#include "platform/linux/portaudio_host.h"

#include <portaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <format>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "core/logging/logging.h"

namespace tovra::platform {
namespace {

// Rates asked for when listing a device's configurations.
constexpr std::array<std::uint32_t, 12> probed_rates = {8000,  11025, 16000, 22050, 24000,  32000,
                                                        44100, 48000, 88200, 96000, 176400, 192000};

// PortAudio is not safe to call from several threads at once; every call
// outside the audio callbacks goes through this lock.
std::mutex& portaudio_lock() {
    static std::mutex lock;
    return lock;
}

std::string portaudio_error_text(PaError error) {
    if (error == paUnanticipatedHostError) {
        if (const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo(); info != nullptr && info->errorText != nullptr)
            return std::format("{} ({})", Pa_GetErrorText(error), info->errorText);
    }
    return Pa_GetErrorText(error);
}

// Called with portaudio_lock() held. Initialises once; a failed attempt is
// tried again by the next call.
std::expected<void, std::string> ensure_initialized() {
    static bool initialized = false;
    if (initialized)
        return {};
    if (PaError error = Pa_Initialize(); error != paNoError)
        return std::unexpected(std::format("Failed to initialise PortAudio: {}", portaudio_error_text(error)));
    initialized = true;
    return {};
}

PaSampleFormat portaudio_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32: return paFloat32;
        case SampleFormat::I16: return paInt16;
        default: return 0;
    }
}

// About 32 ms per block: few wake-ups while idle, little lost at a stop.
// Left to itself over the pulse plug-in, PortAudio picks much smaller blocks
// (several times the wake-ups and the CPU time of an idle stream).
unsigned long frames_per_block(std::uint32_t sample_rate) {
    return std::max<unsigned long>(64, static_cast<unsigned long>(sample_rate) * 32 / 1000);
}

constexpr std::string_view log_target = "tovra_lib::platform::portaudio_host";

// A started stream whose callback has not run for this long is taken for
// lost. PortAudio's ALSA back end can end up spinning without ever calling
// back or finishing when the PulseAudio server goes away at the wrong
// moment; the first blocks of a process's first stream can take a second or
// two, hence the margin.
constexpr auto stall_limit = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

struct StreamContext {
    DataCallback on_data;
    ErrorCallback on_error;
    SampleFormat format;
    std::uint16_t channels;
    std::atomic<Clock::rep> last_block{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> closing{false};
    std::atomic<bool> stalled{false};
    std::atomic<bool> loss_reported{false};

    void report_loss() {
        if (!loss_reported.exchange(true))
            on_error(StreamError{StreamError::Kind::device_not_available,
                                 std::string(device_not_available_description)});
    }
};

int on_portaudio_block(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                       PaStreamCallbackFlags, void* user) {
    auto& context = *static_cast<StreamContext*>(user);
    context.last_block.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (input == nullptr)
        return paContinue;
    const std::size_t count = frames * context.channels;
    switch (context.format) {
        case SampleFormat::I16:
            context.on_data(InputBlock(std::span(static_cast<const std::int16_t*>(input), count)));
            break;
        default:
            context.on_data(InputBlock(std::span(static_cast<const float*>(input), count)));
            break;
    }
    return paContinue;
}

void on_portaudio_finished(void* user) {
    auto& context = *static_cast<StreamContext*>(user);
    if (!context.closing.load())
        context.report_loss();
}

// Looks at the playing streams once a second and reports those that stopped
// calling back as lost.
class StallMonitor {
public:
    static StallMonitor& instance() {
        static StallMonitor monitor;
        return monitor;
    }

    void watch(std::shared_ptr<StreamContext> context) {
        std::lock_guard held(mutex_);
        streams_.push_back(std::move(context));
        if (!thread_.joinable())
            thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }

    void forget(const StreamContext* context) {
        std::lock_guard held(mutex_);
        std::erase_if(streams_, [&](const auto& watched) { return watched.get() == context; });
    }

private:
    void run(std::stop_token stop) {
        std::unique_lock held(mutex_);
        while (!stop.stop_requested()) {
            wake_.wait_for(held, stop, std::chrono::seconds(1), [] { return false; });
            const auto now = Clock::now();
            for (const auto& context : streams_) {
                const Clock::time_point last{Clock::duration{context->last_block.load(std::memory_order_relaxed)}};
                if (context->playing.load() && !context->closing.load() && now - last > stall_limit &&
                    !context->stalled.exchange(true)) {
                    logging::log_error(log_target, "[PortAudio] Input stream delivered nothing for {}s",
                                       std::chrono::duration_cast<std::chrono::seconds>(now - last).count());
                    context->report_loss();
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::vector<std::shared_ptr<StreamContext>> streams_;
    std::jthread thread_;
};

// Streams that stalled are never closed: closing one whose callback thread
// spins cannot finish and would hang the caller (and every later PortAudio
// call). They stay here, with their callbacks, for the life of the process.
void abandon(PaStream* stream, std::shared_ptr<StreamContext> context) {
    static std::mutex lock;
    static std::vector<std::pair<PaStream*, std::shared_ptr<StreamContext>>> abandoned;
    std::lock_guard held(lock);
    abandoned.emplace_back(stream, std::move(context));
}

class PortAudioStream final : public InputStream {
public:
    PortAudioStream(PaStream* stream, std::shared_ptr<StreamContext> context)
        : stream_(stream), context_(std::move(context)) {}

    ~PortAudioStream() override {
        context_->closing.store(true);
        StallMonitor::instance().forget(context_.get());
        if (context_->stalled.load()) {
            logging::log_error(log_target, "[PortAudio] Abandoning a stalled input stream without closing it");
            abandon(stream_, std::move(context_));
            return;
        }
        std::lock_guard held(portaudio_lock());
        Pa_CloseStream(stream_);  // stops the callback thread first
    }

    std::expected<void, std::string> play() override {
        {
            std::lock_guard held(portaudio_lock());
            if (PaError error = Pa_StartStream(stream_); error != paNoError)
                return std::unexpected(portaudio_error_text(error));
        }
        context_->last_block.store(Clock::now().time_since_epoch().count());
        context_->playing.store(true);
        StallMonitor::instance().watch(context_);
        return {};
    }

private:
    PaStream* stream_;
    std::shared_ptr<StreamContext> context_;
};

class PortAudioDevice final : public AudioDevice {
public:
    explicit PortAudioDevice(PaDeviceIndex index) : index_(index) {}

    std::expected<std::string, std::string> name() const override {
        std::lock_guard held(portaudio_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr || info->name == nullptr)
            return std::unexpected(std::string("device name unavailable"));
        return std::string(info->name);
    }

    bool supports_input() const override {
        std::lock_guard held(portaudio_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        return info != nullptr && info->maxInputChannels > 0;
    }

    std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const override {
        std::lock_guard held(portaudio_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr)
            return std::unexpected(std::string(device_not_available_description));
        std::vector<SupportedInputConfig> configs;
        const int max_channels = std::min(info->maxInputChannels, 2);
        for (int channels = 1; channels <= max_channels; ++channels) {
            for (std::uint32_t rate : probed_rates) {
                for (SampleFormat format : {SampleFormat::F32, SampleFormat::I16}) {
                    const PaStreamParameters parameters{index_, channels, portaudio_format(format),
                                                        info->defaultHighInputLatency, nullptr};
                    if (Pa_IsFormatSupported(&parameters, nullptr, rate) == paFormatIsSupported) {
                        configs.push_back({static_cast<std::uint16_t>(channels), rate, rate, format});
                        break;
                    }
                }
            }
        }
        return configs;
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                               DataCallback on_data,
                                                                               ErrorCallback on_error) override {
        const PaSampleFormat format = portaudio_format(config.format);
        if (format == 0)
            return std::unexpected(std::format("sample format {} not supported", sample_format_name(config.format)));
        auto context = std::make_shared<StreamContext>();
        context->on_data = std::move(on_data);
        context->on_error = std::move(on_error);
        context->format = config.format;
        context->channels = config.channels;

        std::lock_guard held(portaudio_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr)
            return std::unexpected(std::string(device_not_available_description));
        const PaStreamParameters parameters{index_, config.channels, format, info->defaultHighInputLatency,
                                            nullptr};
        PaStream* stream = nullptr;
        if (PaError error = Pa_OpenStream(&stream, &parameters, nullptr, config.sample_rate,
                                          frames_per_block(config.sample_rate), paClipOff, on_portaudio_block,
                                          context.get());
            error != paNoError)
            return std::unexpected(portaudio_error_text(error));
        if (PaError error = Pa_SetStreamFinishedCallback(stream, on_portaudio_finished); error != paNoError) {
            Pa_CloseStream(stream);
            return std::unexpected(portaudio_error_text(error));
        }
        return std::make_unique<PortAudioStream>(stream, std::move(context));
    }

private:
    PaDeviceIndex index_;
};

class PortAudioHost final : public AudioHost {
public:
    std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> devices() override {
        std::lock_guard held(portaudio_lock());
        if (auto ready = ensure_initialized(); !ready)
            return std::unexpected(ready.error());
        const PaDeviceIndex count = Pa_GetDeviceCount();
        if (count < 0)
            return std::unexpected(portaudio_error_text(count));
        std::vector<std::shared_ptr<AudioDevice>> devices;
        for (PaDeviceIndex index = 0; index < count; ++index)
            devices.push_back(std::make_shared<PortAudioDevice>(index));
        return devices;
    }

    std::shared_ptr<AudioDevice> default_input_device() override {
        std::lock_guard held(portaudio_lock());
        if (!ensure_initialized())
            return nullptr;
        const PaDeviceIndex index = Pa_GetDefaultInputDevice();
        if (index == paNoDevice)
            return nullptr;
        return std::make_shared<PortAudioDevice>(index);
    }
};

}  // namespace

std::shared_ptr<AudioHost> portaudio_host() {
    static const auto host = std::make_shared<PortAudioHost>();
    return host;
}

}  // namespace tovra::platform
