#pragma once
// A windowed-sinc sample-rate converter for one channel with a fixed input
// chunk: 64 taps, cutoff 0.95 of the lower Nyquist frequency, the filter
// precomputed at 128 sub-sample positions with linear interpolation between
// the two nearest, a squared four-term Blackman-Harris window, and a history
// that starts as zeros. It is never drained: samples still inside the filter
// when the input ends produce no output.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tovra::transcription {

class SincResampler {
public:
    static constexpr std::size_t chunk_size = 1024;
    static constexpr std::size_t sinc_len = 64;
    static constexpr std::size_t oversampling = 128;

    // ratio = output rate / input rate; fails unless 0 < ratio <= 8.
    static std::expected<SincResampler, std::string> create(double ratio);

    // Consumes exactly chunk_size samples and appends what they produce.
    std::expected<void, std::string> process_chunk(std::span<const float> chunk, std::vector<float>& out);

private:
    explicit SincResampler(double ratio);

    double ratio_;
    double last_index_;
    // Sub-filter k holds the taps for sub-sample position k / oversampling.
    std::vector<std::array<float, sinc_len>> sincs_;
    // The last 2 * sinc_len samples of the previous chunk, then the current one.
    std::vector<float> buffer_;
};

}  // namespace tovra::transcription
