#include "platform/linux/portaudio_host.h"

#include <portaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <format>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "support/logging/logging.h"
#include "support/thread_name.h"

namespace tovra::platform {
namespace {

// Rates asked for when listing a device's configurations.
constexpr std::array<std::uint32_t, 12> probed_rates = {8000,  11025, 16000, 22050, 24000,  32000,
                                                        44100, 48000, 88200, 96000, 176400, 192000};

// PortAudio's shared state (initialisation, the device list, the list of
// open streams that opening and closing change) is not safe to use from
// several threads at once; every call that touches it goes through this
// lock. Starting, reading and stopping a stream touch only that stream and
// can wait on the audio server for a long time, so they never take it.
// Never destroyed: a capture thread left behind may still close its stream
// while the process exits.
std::mutex& portaudio_lock() {
    static auto* lock = new std::mutex;
    return *lock;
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

// 150 ms per block. The sound server wakes the client once per block, and
// each wake-up crosses the ALSA plug-in's thread, PortAudio's poll and the
// capture worker: at 32 ms a warm idle stream cost several times what
// `arecord` does. Two blocks of a mono stream (one of a stereo stream) are
// exactly the pre-roll. A stop waits for the block in flight, so nothing
// captured before it is lost.
constexpr unsigned long block_ms = 150;

unsigned long frames_per_block(std::uint32_t sample_rate) {
    return std::max<unsigned long>(64, static_cast<unsigned long>(sample_rate) * block_ms / 1000);
}

constexpr std::string_view log_target = "tovra_lib::platform::portaudio_host";

// A started stream that has delivered nothing for this long is taken for
// lost: with the server frozen a read can wait for ever. The first blocks
// of a process's first stream can take a second or two, hence the margin.
constexpr auto stall_limit = std::chrono::seconds(5);
// How long play() waits for the server to start a stream. Starting waits on
// the server, which may never answer.
constexpr auto start_limit = std::chrono::seconds(5);
// How long releasing a stream waits for its capture thread to stop; a
// thread still waiting on the server then is left to finish on its own.
constexpr auto release_limit = std::chrono::seconds(2);

using Clock = std::chrono::steady_clock;

// One stream in PortAudio's blocking mode, read by a capture thread of our
// own. The thread starts the stream, reads it block by block, and stops and
// closes it at the end; it shares this with the owner, which may leave it
// behind when the server does not answer.
struct StreamContext {
    PaStream* stream = nullptr;
    SampleFormat format = SampleFormat::F32;
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    unsigned long frames = 0;

    // Held while a callback runs; the owner takes the callbacks away under
    // it, so that none runs after the owner let go.
    std::mutex callbacks_lock;
    DataCallback on_data;
    ErrorCallback on_error;
    bool loss_reported = false;

    std::atomic<Clock::rep> last_block{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> stop_requested{false};
    // The stall monitor's own mark, under its lock.
    bool stall_reported = false;

    // The capture thread's progress, for the owner's bounded waits.
    std::mutex progress_lock;
    std::condition_variable progress;
    std::optional<std::string> start_error;
    bool start_answered = false;
    bool finished = false;

    void report_loss() {
        std::lock_guard held(callbacks_lock);
        if (loss_reported || !on_error)
            return;
        loss_reported = true;
        on_error(StreamError{StreamError::Kind::device_not_available, std::string(device_not_available_description)});
    }

    void deliver(const void* samples) {
        std::lock_guard held(callbacks_lock);
        if (!on_data)
            return;
        const std::size_t count = frames * channels;
        if (format == SampleFormat::I16)
            on_data(InputBlock(std::span(static_cast<const std::int16_t*>(samples), count)));
        else
            on_data(InputBlock(std::span(static_cast<const float*>(samples), count)));
    }

    // Takes the callbacks away; they are destroyed by the caller, outside
    // the lock.
    std::pair<DataCallback, ErrorCallback> let_go() {
        std::lock_guard held(callbacks_lock);
        return {std::move(on_data), std::move(on_error)};
    }

    void close() {
        std::lock_guard held(portaudio_lock());
        Pa_CloseStream(stream);
    }

    template <class Predicate>
    bool wait_progress(std::chrono::steady_clock::duration limit, Predicate done) {
        std::unique_lock held(progress_lock);
        return progress.wait_for(held, limit, done);
    }

    void set_progress(auto change) {
        {
            std::lock_guard held(progress_lock);
            change();
        }
        progress.notify_all();
    }
};

// Sleeps until the stream's first samples are buffered. Until a fresh
// source delivers (about 1.8 s on a new PulseAudio source), the ALSA pulse
// plug-in's descriptor is readable with nothing to read, and Pa_ReadStream's
// own wait spins a core on it. Once samples flow, its wait sleeps. False when
// a stop came first.
bool wait_for_first_samples(StreamContext& context) {
    constexpr auto poll_interval = std::chrono::milliseconds(20);
    std::unique_lock held(context.progress_lock);
    while (!context.stop_requested.load()) {
        if (Pa_GetStreamReadAvailable(context.stream) != 0)
            return true;  // samples, or a failure that the read will report
        context.progress.wait_for(held, poll_interval, [&] { return context.stop_requested.load(); });
    }
    return false;
}

void capture(const std::shared_ptr<StreamContext>& context) {
    set_current_thread_name("audio-capture");
    const PaError started = Pa_StartStream(context->stream);
    context->set_progress([&] {
        if (started != paNoError)
            context->start_error = portaudio_error_text(started);
        context->start_answered = true;
    });
    if (started == paNoError) {
        const std::size_t sample_bytes = context->format == SampleFormat::I16 ? 2 : 4;
        std::vector<unsigned char> block(context->frames * context->channels * sample_bytes);
        const bool flowing = wait_for_first_samples(*context);
        while (flowing && !context->stop_requested.load()) {
            const PaError read = Pa_ReadStream(context->stream, block.data(), context->frames);
            if (context->stop_requested.load())
                break;
            // An overflow still fills the block: some audio was lost before it.
            if (read != paNoError && read != paInputOverflowed) {
                logging::log_error(log_target, "[PortAudio] Reading the input stream failed: {}",
                                   portaudio_error_text(read));
                context->report_loss();
                break;
            }
            context->last_block.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
            context->deliver(block.data());
        }
        Pa_AbortStream(context->stream);
    }
    // Stopped (or never started): closing no longer waits on the server.
    context->close();
    context->set_progress([&] { context->finished = true; });
}

// Looks at the playing streams once a second and reports those that stopped
// delivering as lost.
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
                if (context->playing.load() && now - last > stall_limit && !context->stall_reported) {
                    context->stall_reported = true;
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

class PortAudioStream final : public InputStream {
public:
    explicit PortAudioStream(std::shared_ptr<StreamContext> context) : context_(std::move(context)) {}

    ~PortAudioStream() override {
        StallMonitor::instance().forget(context_.get());
        auto callbacks = context_->let_go();
        context_->set_progress([&] { context_->stop_requested.store(true); });
        if (!thread_.joinable()) {
            context_->close();  // never started
            return;
        }
        if (context_->wait_progress(release_limit, [&] { return context_->finished; })) {
            thread_.join();
            return;
        }
        logging::log_error(log_target,
                           "[PortAudio] The input stream did not stop within {}s; its capture thread is left to "
                           "finish on its own",
                           std::chrono::duration_cast<std::chrono::seconds>(release_limit).count());
        thread_.detach();
    }

    std::expected<void, std::string> play() override {
        if (thread_.joinable())
            return {};
        try {
            thread_ = std::thread([context = context_] { capture(context); });
        } catch (const std::system_error& error) {
            return std::unexpected(std::format("cannot start the capture thread: {}", error.what()));
        }
        if (!context_->wait_progress(start_limit, [&] { return context_->start_answered; }))
            return std::unexpected(std::format("the audio server did not start the stream within {}s",
                                               std::chrono::duration_cast<std::chrono::seconds>(start_limit).count()));
        {
            std::lock_guard held(context_->progress_lock);
            if (context_->start_error)
                return std::unexpected(*context_->start_error);
        }
        context_->last_block.store(Clock::now().time_since_epoch().count());
        context_->playing.store(true);
        StallMonitor::instance().watch(context_);
        return {};
    }

    std::chrono::milliseconds block_duration() const override {
        return std::chrono::milliseconds(context_->frames * 1000 / std::max<std::uint32_t>(1, context_->sample_rate));
    }

private:
    std::shared_ptr<StreamContext> context_;
    std::thread thread_;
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
        context->sample_rate = config.sample_rate;
        context->frames = frames_per_block(config.sample_rate);

        std::lock_guard held(portaudio_lock());
        const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
        if (info == nullptr)
            return std::unexpected(std::string(device_not_available_description));
        const PaStreamParameters parameters{index_, config.channels, format, info->defaultHighInputLatency,
                                            nullptr};
        // No callback: blocking mode, read by our own capture thread.
        if (PaError error = Pa_OpenStream(&context->stream, &parameters, nullptr, config.sample_rate,
                                          context->frames, paClipOff, nullptr, nullptr);
            error != paNoError)
            return std::unexpected(portaudio_error_text(error));
        return std::make_unique<PortAudioStream>(std::move(context));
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
