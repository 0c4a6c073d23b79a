#pragma once
// WAV files in memory. The reader parses the header (RIFF/WAVE, a format
// chunk for integer PCM, IEEE float or the extensible form, other chunks
// skipped up to the data chunk), then yields the interleaved samples as
// 16-bit or 32-bit integers or as 32-bit floats. Its failures are the reasons
// that the transcription messages quote, for example "Ill-formed WAVE file:
// no RIFF tag found" or "Failed to read enough bytes.". The writer produces
// the canonical file that normalisation hands on.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::transcription {

enum class SampleFormat { Int, Float };

std::string_view sample_format_name(SampleFormat format) noexcept;  // "Int" or "Float"

struct WavHeader {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t bits_per_sample = 0;
    SampleFormat sample_format = SampleFormat::Int;

    bool operator==(const WavHeader&) const = default;
};

class WavReader {
public:
    // Reads the header; the bytes are borrowed and must outlive the reader.
    static std::expected<WavReader, std::string> parse(std::span<const std::uint8_t> bytes);

    const WavHeader& header() const noexcept { return header_; }
    // Samples the data chunk announces (all channels), whether or not the
    // buffer holds them all.
    std::uint32_t sample_count() const noexcept { return sample_count_; }

    // Every sample in order; the first one that cannot be read as the
    // requested kind, or that the buffer lacks, fails the read.
    std::expected<std::vector<std::int16_t>, std::string> read_i16() const;
    std::expected<std::vector<std::int32_t>, std::string> read_i32() const;
    std::expected<std::vector<float>, std::string> read_f32() const;

private:
    WavReader(WavHeader header, std::uint16_t bytes_per_sample, std::uint32_t sample_count, std::span<const std::uint8_t> data)
        : header_(header), bytes_per_sample_(bytes_per_sample), sample_count_(sample_count), data_(data) {}

    template <class T, class Decode>
    std::expected<std::vector<T>, std::string> read_all(std::optional<std::string_view> refusal, Decode decode) const;

    WavHeader header_;
    std::uint16_t bytes_per_sample_;
    std::uint32_t sample_count_;
    std::span<const std::uint8_t> data_;  // what the buffer holds of the data chunk
};

// The canonical 44-byte-header WAV file with 16000 Hz, one channel and
// 16-bit integer samples; fails when the sizes do not fit the header.
std::expected<std::vector<std::uint8_t>, std::string> write_wav_16k_mono_i16(std::span<const std::int16_t> samples);

}  // namespace tovra::transcription
