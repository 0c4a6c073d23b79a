/*
 * Brings audio to the target WAV form by the cheapest route that works: input already in that form
 * is handed back, other WAV data is converted in memory, and whatever fails there goes to the
 * external converter. The in-memory path runs through float samples, which are read and scaled,
 * mixed down, brought to the target rate, then quantised and written as a new WAV. Mixing comes
 * before the rate conversion so that a single channel has to be resampled. Each step hands its
 * vector to the next, and the first error ends that path.
 */
#include "transcription/audio_conversion.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "support/logging/logging.h"
#include "transcription/sinc_resampler.h"
#include "transcription/wav_file.h"

namespace tovra::transcription {
namespace {

constexpr std::string_view log_target = "tovra_lib::transcription";
using logging::log_debug;
using logging::log_error;
using logging::log_warn;

// Bounds the output length per input sample. 2000 Hz gives 16000 / 2000 = 8.0 and is still
// accepted; 1999 Hz gives about 8.004 and is refused.
constexpr double largest_ratio = 8.0;

std::unexpected<TranscriptionError> fail(std::string message) {
    return std::unexpected(TranscriptionError::audio_read_error(std::move(message)));
}

std::expected<std::vector<float>, TranscriptionError> read_as_floats(const WavReader& reader) {
    const WavHeader& header = reader.header();
    if (header.sample_format == SampleFormat::Float) {
        auto samples = reader.read_f32();
        if (!samples) return fail("Failed to read float samples: " + samples.error());
        return std::move(*samples);
    }
    if (header.bits_per_sample == 16) {
        auto samples = reader.read_i16();
        if (!samples) return fail("Failed to read 16-bit samples: " + samples.error());
        std::vector<float> out(samples->size());
        std::ranges::transform(*samples, out.begin(), [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
        return out;
    }
    if (header.bits_per_sample == 32) {
        auto samples = reader.read_i32();
        if (!samples) return fail("Failed to read 32-bit samples: " + samples.error());
        std::vector<float> out(samples->size());
        // A float keeps 24 significant bits, so large values are rounded: 2147483647 becomes
        // 2147483648.0 and the result is exactly 1.0, still within the range.
        std::ranges::transform(*samples, out.begin(),
                               [](std::int32_t s) { return static_cast<float>(s) / 2147483648.0f; });
        return out;
    }
    return fail(std::format("Unsupported bit depth: {} bits", header.bits_per_sample));
}

// Whole frames only; a trailing incomplete frame is dropped.
std::vector<float> mix_to_mono(std::vector<float> interleaved, std::uint16_t channels) {
    if (channels == 1) {
        log_debug(log_target, "[SincResampler] audio is already mono");
        return interleaved;
    }
    if (channels == 2)
        log_debug(log_target, "[SincResampler] converting stereo to mono by averaging channels");
    else
        log_debug(log_target, "[SincResampler] converting {} channels to mono by averaging", channels);
    // In place: frame i is read before slot i is written.
    const std::size_t frames = interleaved.size() / channels;
    float* samples = interleaved.data();
    // Writing in place works because the write position never passes the read position. With
    // stereo and five samples there are 5 / 2 = 2 frames: slot 0 gets the mean of samples 0 and 1,
    // slot 1 the mean of samples 2 and 3, and the fifth sample is left out. Slot 1 was already
    // used up by frame 0.
    if (channels == 2) {
        for (std::size_t frame = 0; frame < frames; ++frame)
            samples[frame] = (samples[2 * frame] + samples[2 * frame + 1]) * 0.5f;
    } else {
        for (std::size_t frame = 0; frame < frames; ++frame) {
            float sum = 0.0f;
            for (std::uint16_t c = 0; c < channels; ++c) sum += samples[frame * channels + c];
            samples[frame] = sum / static_cast<float>(channels);
        }
    }
    interleaved.resize(frames);
    return interleaved;
}

// The ratio is output samples per input sample: 48000 Hz gives 1/3, so 48000 samples become 16000.
// A rate of 0 makes the ratio infinite, and the limit check refuses it before the length is
// computed.
std::expected<std::vector<float>, TranscriptionError> resample_to_target(const std::vector<float>& mono,
                                                                         std::uint32_t input_rate) {
    const double ratio = static_cast<double>(target_sample_rate) / static_cast<double>(input_rate);
    log_debug(log_target, "[SincResampler] resampling from {} Hz to 16000 Hz", input_rate);
    if (ratio > largest_ratio) return fail(std::format("Sample rate {} Hz is too low (minimum 2000 Hz)", input_rate));
    // Only a bounded ratio gives a length that fits the integer.
    const auto expected_length = static_cast<std::size_t>(std::round(ratio * static_cast<double>(mono.size())));
    log_debug(log_target, "[SincResampler] expected output length: {} samples", expected_length);

    auto resampler = SincResampler::create(ratio);
    if (!resampler) {
        log_error(log_target, "[SincResampler] failed to create resampler: {}", resampler.error());
        return fail("Failed to create resampler: " + resampler.error());
    }
    constexpr std::size_t chunk = SincResampler::chunk_size;
    log_debug(log_target, "[SincResampler] processing in chunks of {} samples", chunk);

    std::vector<float> out;
    out.reserve(expected_length + chunk);
    std::vector<float> padded(chunk);
    // The resampler is fed blocks of exactly chunk samples, in order, by one resampler object for
    // the whole signal. Only the last block can be short; it is copied into padded and filled up
    // with silence. Empty input skips the loop and gives an empty result.
    for (std::size_t at = 0; at < mono.size(); at += chunk) {
        const std::size_t take = std::min(chunk, mono.size() - at);
        std::span<const float> input(mono.data() + at, take);
        if (take < chunk) {
            std::fill(std::copy(input.begin(), input.end(), padded.begin()), padded.end(), 0.0f);
            input = padded;
        }
        if (auto processed = resampler->process_chunk(input, out); !processed) {
            log_error(log_target, "[SincResampler] resampling failed at position {}: {}", at, processed.error());
            return fail("Resampling failed: " + processed.error());
        }
    }
    // The silence added to the last block also produces output, so the surplus is cut here. A
    // result shorter than expected is left as it is, not filled up.
    if (out.size() > expected_length) out.resize(expected_length);
    log_debug(log_target, "[SincResampler] resampling complete: {} samples -> {} samples (expected: {})", mono.size(),
              out.size(), expected_length);
    return out;
}

// NaN is handled first because clamp would pass it through, and converting it to an integer is
// undefined. It becomes -32767, like any value at or below -1.0. The cast cuts towards zero: 0.5 *
// 32767 = 16383.5 gives 16383. As the factor is 32767, -32768 is never produced, even from an
// input sample of -32768.
std::int16_t to_pcm16(float sample) {
    const float limited = std::isnan(sample) ? -1.0f : std::clamp(sample, -1.0f, 1.0f);
    return static_cast<std::int16_t>(limited * 32767.0f);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, TranscriptionError> convert_wav_in_process(std::span<const std::uint8_t> audio) {
    log_debug(log_target, "[SincResampler] starting conversion of {} bytes", audio.size());
    auto reader = WavReader::parse(audio);
    if (!reader) {
        log_error(log_target, "[SincResampler] failed to parse WAV file: {}", reader.error());
        return fail("Failed to parse WAV file: " + reader.error());
    }
    const WavHeader header = reader->header();
    log_debug(log_target, "[SincResampler] input format: {} Hz, {} channels, {} bits, {} format", header.sample_rate,
              header.channels, header.bits_per_sample, sample_format_name(header.sample_format));

    auto interleaved = read_as_floats(*reader);
    if (!interleaved) return std::unexpected(std::move(interleaved.error()));
    log_debug(log_target, "[SincResampler] read {} samples", interleaved->size());

    std::vector<float> mono = mix_to_mono(std::move(*interleaved), header.channels);
    log_debug(log_target, "[SincResampler] mono samples: {}", mono.size());

    // At the target rate the samples skip the filter, so only the mix-down and the scaling can
    // alter them.
    if (header.sample_rate == target_sample_rate) {
        log_debug(log_target, "[SincResampler] audio is already at 16kHz, skipping resampling");
    } else {
        auto converted = resample_to_target(mono, header.sample_rate);
        if (!converted) return std::unexpected(std::move(converted.error()));
        mono = std::move(*converted);
    }

    log_debug(log_target, "[SincResampler] converting {} f32 samples to 16-bit PCM", mono.size());
    std::vector<std::int16_t> pcm(mono.size());
    std::ranges::transform(mono, pcm.begin(), to_pcm16);
    log_debug(log_target, "[SincResampler] converted to {} PCM samples", pcm.size());

    auto written = write_wav_16k_mono_i16(pcm);
    if (!written) {
        log_error(log_target, "[SincResampler] failed to finalize WAV: {}", written.error());
        return fail("Failed to finalize WAV: " + written.error());
    }
    log_debug(log_target, "[SincResampler] successfully converted audio: {} bytes output", written->size());
    return std::move(*written);
}

// The buffer is taken by value so that tier 1 can give it back without copying the audio.
std::expected<std::vector<std::uint8_t>, TranscriptionError> convert_audio_for_whisper(std::vector<std::uint8_t> audio,
                                                                                     const ExternalConverter& converter) {
    log_debug(log_target, "[Audio Conversion] starting 3-tier conversion strategy for {} bytes", audio.size());

    // A parse failure is no error at this point: the input may be another audio format, which the
    // later tiers deal with.
    if (auto reader = WavReader::parse(audio)) {
        const WavHeader& header = reader->header();
        if (header.sample_format == SampleFormat::Int && header.bits_per_sample == 16 &&
            header.sample_rate == target_sample_rate && header.channels == 1) {
            log_debug(log_target,
                      "[Audio Conversion] tier 1: audio is already in correct format (16kHz mono 16-bit PCM)");
            return audio;
        }
    }
    log_debug(log_target, "[Audio Conversion] tier 1: audio needs conversion, trying tier 2 (sinc resampler)");

    // This tier only views the bytes, so audio is still complete when tier 3 needs it. Any error
    // leads there, be it input that is not WAV, an unsupported bit depth or a rate that is too
    // low. If tier 3 fails as well, the caller gets the error of tier 3; this one appears only in
    // the log.
    auto converted = convert_wav_in_process(audio);
    if (converted) {
        log_debug(log_target, "[Audio Conversion] tier 2: in-process conversion succeeded");
        return std::move(*converted);
    }
    log_warn(log_target, "[Audio Conversion] tier 2: in-process audio conversion failed ({}), falling back to tier 3 (FFmpeg)",
             converted.error());
    return convert_with_external_converter(audio, converter);
}

}  // namespace tovra::transcription
