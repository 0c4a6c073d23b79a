/*
 * Decodes a WAV file into float samples and cuts the quiet stretches at its two ends. The
 * extraction step parses, reads and scales the samples, then hands them with the header's rate to
 * the trimming step. That one measures the level of overlapping windows, derives a threshold from
 * the quietest and keeps the span from the first to the last loud window, pauses in between
 * included.
 */
#include "transcription/sample_extraction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/logging/logging.h"
#include "transcription/wav_file.h"

namespace tovra::transcription {
namespace {

constexpr std::string_view log_target = "tovra_lib::transcription";
using logging::log_debug;
using logging::log_error;
using logging::log_warn;

constexpr float threshold_factor = 2.5f;
constexpr float threshold_floor = 0.004f;

}  // namespace

std::vector<float> trim_low_energy_edges(std::vector<float> samples, std::uint32_t sample_rate) {
    const std::size_t n = samples.size();
    // At 16000 Hz the window is 320 samples, the margin 1280 and the hop 160. Below 3200 Hz the
    // minimum of 64 samples takes over.
    const std::size_t window = std::max<std::size_t>(sample_rate / 50, 64);
    const std::size_t margin = std::max<std::size_t>(static_cast<std::size_t>(sample_rate) * 80 / 1000, window);
    // Input this short is returned whole; the check also keeps n - window from wrapping around in
    // the reserve below.
    if (n <= 2 * window) return samples;
    const std::size_t hop = std::max<std::size_t>(window / 2, 1);

    // Each window's energy is summed on its own in double precision: running
    // sums in single precision lose quiet windows late in long recordings.
    std::vector<float> levels;
    levels.reserve((n - window) / hop + 1);
    for (std::size_t start = 0; start + window <= n; start += hop) {
        double energy = 0.0;
        for (std::size_t i = start; i < start + window; ++i) energy += static_cast<double>(samples[i]) * samples[i];
        levels.push_back(static_cast<float>(std::sqrt(energy / static_cast<double>(window))));
    }

    // Windows containing NaN are left out. If that leaves none, the floor and the threshold stay
    // infinite, no window passes and the audio is returned uncut.
    float noise_floor = std::numeric_limits<float>::infinity();
    for (float level : levels)
        if (!std::isnan(level)) noise_floor = std::min(noise_floor, level);
    // A quietest level of 0.01 gives a threshold of 0.025; one of 0.001 would give 0.0025, so
    // 0.004 applies.
    const float threshold = std::max(threshold_factor * noise_floor, threshold_floor);

    const auto is_speech = [&](float level) { return level >= threshold; };
    const auto first = std::ranges::find_if(levels, is_speech);
    // This is not only silence: a recording at an even level of 0.1 has a threshold of 0.25, which
    // it never reaches, and must not be thrown away.
    if (first == levels.end()) {
        log_debug(log_target,
                  "[Extract Samples] no active speech window found above adaptive RMS threshold {:.4}; preserving audio",
                  threshold);
        return samples;
    }
    // Searching from the back must succeed, since the forward search did. The distance to rend,
    // less one, turns the reverse position into a forward index.
    const auto last = std::ranges::find_if(levels.rbegin(), levels.rend(), is_speech);
    const std::size_t first_start = static_cast<std::size_t>(first - levels.begin()) * hop;
    const std::size_t last_start = static_cast<std::size_t>(levels.rend() - last - 1) * hop;

    // With 16000 samples at 16000 Hz and loud windows from 20 to 60, start is 3200 - 1280 = 1920
    // and end is 9600 + 320 + 1280 = 11200, so 6720 samples (420 ms) go. The comparison avoids
    // unsigned wrap-around near the beginning.
    const std::size_t start = first_start > margin ? first_start - margin : 0;
    const std::size_t end = std::min(n, last_start + window + margin);
    if (end <= start) {
        log_debug(log_target, "[Extract Samples] invalid trim bounds start={} end={}", start, end);
        log_warn(log_target, "[Extract Samples] audio trimmed to empty after low-energy edge removal");
        return {};
    }
    const std::size_t removed = n - (end - start);
    if (removed > 0)
        log_debug(log_target, "[Extract Samples] trimmed {} samples ({:.1}ms) of low-energy edges", removed,
                  static_cast<float>(removed) / static_cast<float>(sample_rate) * 1000.0f);
    if (removed == 0) return samples;
    return std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(start),
                              samples.begin() + static_cast<std::ptrdiff_t>(end));
}

std::expected<std::vector<float>, TranscriptionError> extract_samples_from_wav(std::vector<std::uint8_t> wav) {
    log_debug(log_target, "[Extract Samples] parsing {} bytes of WAV data", wav.size());
    auto reader = WavReader::parse(wav);
    if (!reader) {
        log_error(log_target, "[Extract Samples] failed to parse WAV: {}", reader.error());
        return std::unexpected(TranscriptionError::audio_read_error("Failed to parse WAV: " + reader.error()));
    }
    const WavHeader header = reader->header();
    log_debug(log_target, "[Extract Samples] WAV spec: {} Hz, {} channels, {} bits, {} format", header.sample_rate,
              header.channels, header.bits_per_sample, sample_format_name(header.sample_format));

    auto pcm = reader->read_i16();
    if (!pcm) {
        log_error(log_target, "[Extract Samples] failed to read samples: {}", pcm.error());
        return std::unexpected(TranscriptionError::audio_read_error("Failed to read samples: " + pcm.error()));
    }
    std::vector<float> samples(pcm->size());
    // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
    std::ranges::transform(*pcm, samples.begin(), [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
    // Both inputs are given up before trimming, which may allocate a second float vector, to keep
    // peak memory down on long recordings.
    pcm->clear();
    pcm->shrink_to_fit();
    wav.clear();
    wav.shrink_to_fit();
    log_debug(log_target, "[Extract Samples] extracted {} samples successfully", samples.size());

    if (samples.empty()) {
        log_warn(log_target, "[Extract Samples] no samples extracted from audio");
        return samples;
    }
    return trim_low_energy_edges(std::move(samples), header.sample_rate);
}

}  // namespace tovra::transcription
