#pragma once
// The audio system as the recorder sees it: input devices by name, the
// formats and rates each can capture, and input streams that deliver blocks
// of interleaved samples to a callback on the audio system's own thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovra::platform {

enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// The short name: "I16", "F32", ...
constexpr std::string_view sample_format_name(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    return "?";
}

// One kind of input a device accepts: a channel count and a sample format
// over an inclusive range of rates.
struct SupportedInputConfig {
    std::uint16_t channels = 0;
    std::uint32_t min_sample_rate = 0;
    std::uint32_t max_sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const SupportedInputConfig&) const = default;
};

// What a stream is opened with; the block size is the backend's own choice.
struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
    bool operator==(const StreamConfig&) const = default;
};

struct StreamError {
    enum class Kind {
        // The device went away (unplugged, server gone): the stream delivers
        // nothing more and cannot be resumed.
        device_not_available,
        other,
    };
    Kind kind = Kind::other;
    std::string description;
};

inline constexpr std::string_view device_not_available_description =
    "The requested device is no longer available. For example, it has been unplugged.";

// One block of interleaved samples, valid only during the call, in the
// stream's sample format.
using InputBlock =
    std::variant<std::span<const float>, std::span<const std::int16_t>, std::span<const std::uint16_t>>;

// Both run on the audio system's thread: they must not block.
using DataCallback = std::function<void(const InputBlock&)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// Capturing from play() until destroyed; destroying it stops the capture
// and, once it returns, no callback of the stream runs any more.
class InputStream {
public:
    virtual ~InputStream() = default;
    virtual std::expected<void, std::string> play() = 0;
    // How much audio one delivered block holds, when the backend collects
    // blocks of a fixed length: the audio up to a given moment has arrived
    // only once the block in flight then has come. Zero when blocks come as
    // soon as they are captured.
    virtual std::chrono::milliseconds block_duration() const { return std::chrono::milliseconds{0}; }
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    virtual std::expected<std::string, std::string> name() const = 0;
    virtual bool supports_input() const = 0;
    // In the device's own order.
    virtual std::expected<std::vector<SupportedInputConfig>, std::string> supported_input_configs() const = 0;
    // Formats other than F32, I16 and U16 are refused.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(const StreamConfig& config,
                                                                                       DataCallback on_data,
                                                                                       ErrorCallback on_error) = 0;
};

class AudioHost {
public:
    virtual ~AudioHost() = default;
    // Every device, input-capable or not, in the host's order.
    virtual std::expected<std::vector<std::shared_ptr<AudioDevice>>, std::string> devices() = 0;
    // Null when the system has none.
    virtual std::shared_ptr<AudioDevice> default_input_device() = 0;
};

}  // namespace tovra::platform
