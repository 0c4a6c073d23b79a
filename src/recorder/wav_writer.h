#pragma once
// Writes one recording as a 32-bit IEEE float WAV file that stays readable
// while it grows: the header goes out first with placeholder sizes, the sizes
// are refreshed in place at most once a second, and made exact at the end.
//
// Layout (little-endian): "RIFF", RIFF size, "WAVE", "fmt ", 16, format 3,
// channels, rate, byte rate, block alignment, 32 bits, "data", data size,
// then the interleaved samples. No other chunk.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>
#include <vector>

#include "support/clock.h"

namespace tovra::recorder {

class WavWriter {
public:
    // The largest data size, in whole frames, whose RIFF size (data + 36)
    // still fits the 32-bit field. Samples past it are dropped, so a very
    // long recording ends early instead of getting sizes that wrapped.
    static std::uint64_t max_data_bytes(std::uint16_t channels);

    // Creates (or truncates) the file and writes the header. A file whose
    // header could not be written is removed again. data_limit_bytes
    // overrides max_data_bytes (tests use a small one).
    static std::expected<WavWriter, std::error_code> create(const std::filesystem::path& path,
                                                            std::uint32_t sample_rate, std::uint16_t channels,
                                                            const Clock& clock = SystemClock::instance(),
                                                            std::uint64_t data_limit_bytes = 0);

    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&&) = delete;
    WavWriter(const WavWriter&) = delete;
    // Finalises (a failure is logged) and closes the file.
    ~WavWriter();

    // Each value becomes one float: signed s as s / 32767, unsigned u as
    // u / 65535 * 2 - 1, floats unchanged. A failed write abandons the rest
    // of the chunk and does not count it.
    std::expected<void, std::error_code> write_samples_f32(std::span<const float> samples);
    std::expected<void, std::error_code> write_samples_i16(std::span<const std::int16_t> samples);
    std::expected<void, std::error_code> write_samples_u16(std::span<const std::uint16_t> samples);

    // Writes the sizes of what was written so far; the file position is kept.
    std::expected<void, std::error_code> update_header();
    // update_header and flush; harmless to repeat.
    std::expected<void, std::error_code> finalize();

    const std::filesystem::path& path() const noexcept { return path_; }
    std::uint64_t samples_written() const noexcept { return samples_written_; }
    std::uint32_t sample_rate() const noexcept { return sample_rate_; }
    std::uint16_t channels() const noexcept { return channels_; }
    // samples_written / (channels * rate), in single precision.
    float duration_seconds() const noexcept;

private:
    WavWriter(int fd, std::filesystem::path path, std::uint32_t sample_rate, std::uint16_t channels,
              const Clock& clock, std::uint64_t data_limit_bytes);

    std::expected<void, std::error_code> put(const void* bytes, std::size_t size);
    std::expected<void, std::error_code> flush();
    std::expected<std::uint64_t, std::error_code> position();
    std::expected<void, std::error_code> write_u32_at(std::uint64_t offset, std::uint32_t value);
    std::expected<void, std::error_code> write_header();
    // How many of count values still fit under the size limit; warns once
    // when some do not.
    std::size_t admit(std::size_t count);
    template <class T, class Convert>
    std::expected<void, std::error_code> write_converted(std::span<const T> samples, Convert convert);
    std::expected<void, std::error_code> after_chunk(std::size_t count);

    int fd_ = -1;
    std::filesystem::path path_;
    const Clock* clock_;
    std::vector<unsigned char> buffer_;
    std::chrono::steady_clock::time_point last_header_update_;
    std::uint64_t data_size_offset_ = 0;
    std::uint64_t riff_size_offset_ = 0;
    std::uint64_t samples_written_ = 0;
    std::uint64_t max_samples_ = 0;
    bool limit_reported_ = false;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 0;
};

}  // namespace tovra::recorder
