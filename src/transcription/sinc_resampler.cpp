/*
 * Converts a stream of samples to another rate, one fixed-size chunk at a time. The constructor
 * builds the table of sub-filters once; each chunk is then placed behind the tail of the previous
 * one, and the interpolation loop steps through the output positions. The fractional read position
 * and the input tail carry over between calls, so one object serves one stream and its chunks must
 * arrive in order.
 */
#include "transcription/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <format>
#include <numbers>

namespace tovra::transcription {
namespace {

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double pi_x = std::numbers::pi * x;
    return std::sin(pi_x) / pi_x;
}

// Dividing by points rather than points - 1 puts the peak of 1.0 exactly at n = points / 2, where
// the sinc has its centre too.
double blackman_harris(std::size_t n, std::size_t points) {
    const double x = static_cast<double>(n) / static_cast<double>(points);
    const double two_pi = 2.0 * std::numbers::pi;
    return 0.35875 - 0.48829 * std::cos(two_pi * x) + 0.14128 * std::cos(2.0 * two_pi * x) -
           0.01168 * std::cos(3.0 * two_pi * x);
}

float dot(const float* wave, const float* taps) {
    // Eight partial sums let the compiler keep several lanes busy.
    float acc[8] = {};
    // Relies on sinc_len being a multiple of 8; otherwise the last round would read past the taps.
    for (std::size_t i = 0; i < SincResampler::sinc_len; i += 8)
        for (std::size_t lane = 0; lane < 8; ++lane) acc[lane] += wave[i + lane] * taps[i + lane];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// One output sample per step until the end index: the two precomputed
// positions around each time, then linear interpolation between them.
// Returns the index reached. Built twice on x86-64, for the baseline and for
// machines with AVX2 and FMA; the loader picks one.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
double interpolate(const float* base, const std::array<float, SincResampler::sinc_len>* sincs, double index,
                   double end_index, double step, std::vector<float>& out) {
    const auto factor = static_cast<long>(SincResampler::oversampling);
    while (index < end_index) {
        index += step;
        // Positions can be negative, reaching into the history, so this needs floor: -31.7 must
        // give -32 and a fraction of 0.3, where a plain cast would give -31.
        long whole = static_cast<long>(std::floor(index));
        long sub = static_cast<long>(std::floor((index - std::floor(index)) * static_cast<double>(factor)));
        const long first_whole = whole;
        const long first_sub = sub;
        // Past the last sub-filter the neighbour is the first one, a sample later: at index 10.995
        // sub is 127, so the second point is sub-filter 0 at 11.
        if (++sub >= factor) {
            sub -= factor;
            ++whole;
        }
        const double scaled = index * static_cast<double>(factor);
        const auto frac = static_cast<float>(scaled - std::floor(scaled));
        const float p0 = dot(base + first_whole, sincs[first_sub].data());
        const float p1 = dot(base + whole, sincs[sub].data());
        out.push_back((1.0f - frac) * p0 + frac * p1);
    }
    return index;
}

}  // namespace

std::expected<SincResampler, std::string> SincResampler::create(double ratio) {
    // Written as a negation so that NaN is rejected too.
    if (!(ratio > 0.0) || ratio > 8.0) return std::unexpected(std::format("resample ratio {} is out of range", ratio));
    return SincResampler(ratio);
}

SincResampler::SincResampler(double ratio)
    : ratio_(ratio),
      last_index_(-static_cast<double>(sinc_len / 2)),
      sincs_(oversampling),
      buffer_(chunk_size + 2 * sinc_len, 0.0f) {
    // When the rate goes down, the cutoff shrinks with it to keep out frequencies the output
    // cannot hold: a ratio of 0.5 gives 0.475.
    const double cutoff = ratio >= 1.0 ? 0.95 : 0.95 * ratio;
    constexpr std::size_t points = sinc_len * oversampling;
    std::vector<double> table(points);
    double sum = 0.0;
    for (std::size_t n = 0; n < points; ++n) {
        const double window = blackman_harris(n, points);
        const double offset = static_cast<double>(static_cast<long>(n) - static_cast<long>(points / 2));
        table[n] = sinc(offset * cutoff / static_cast<double>(oversampling)) * window * window;
        sum += table[n];
    }
    // After this division each sub-filter's taps sum to about 1, so the level of the signal is
    // kept.
    sum /= static_cast<double>(oversampling);
    for (std::size_t tap = 0; tap < sinc_len; ++tap)
        for (std::size_t sub = 0; sub < oversampling; ++sub)
            sincs_[oversampling - sub - 1][tap] = static_cast<float>(table[oversampling * tap + sub] / sum);
}

std::expected<void, std::string> SincResampler::process_chunk(std::span<const float> chunk, std::vector<float>& out) {
    if (chunk.size() != chunk_size)
        return std::unexpected(std::format("expected {} input samples, got {}", chunk_size, chunk.size()));

    const double step = 1.0 / ratio_;
    // Leaves room for the last step and the full filter. At a step of 3 the limit is 956, so
    // positions stay below 959 and the reads end before sample 1024.
    const double end_index = static_cast<double>(static_cast<long>(chunk_size) - static_cast<long>(sinc_len + 1) -
                                                 static_cast<long>(std::ceil(step)));
    // The tail must be saved first, as the new chunk overwrites the place it lies in.
    std::copy(buffer_.begin() + chunk_size, buffer_.end(), buffer_.begin());
    std::copy(chunk.begin(), chunk.end(), buffer_.begin() + 2 * sinc_len);

    const double index = interpolate(buffer_.data() + 2 * sinc_len, sincs_.data(), last_index_, end_index, step, out);
    // Re-expresses the position relative to the next chunk's first sample; it is usually negative
    // and points into the history.
    last_index_ = index - static_cast<double>(chunk_size);
    return {};
}

}  // namespace tovra::transcription
