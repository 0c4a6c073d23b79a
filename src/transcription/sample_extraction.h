#pragma once
// From the normalised WAV file to the float samples the engines consume, with
// low-energy stretches cut off both ends: a margin of 80 ms is kept around
// the first and the last 20 ms window whose level reaches 2.5 times the
// quietest window's (and at least 0.004).

#include <cstdint>
#include <expected>
#include <vector>

#include "transcription/error.h"

namespace tovra::transcription {

// Every sample is read as 16-bit and divided by 32768, whatever the header
// says; no samples is not an error.
std::expected<std::vector<float>, TranscriptionError> extract_samples_from_wav(std::vector<std::uint8_t> wav);

// The trimming step alone, at the given sample rate.
std::vector<float> trim_low_energy_edges(std::vector<float> samples, std::uint32_t sample_rate);

}  // namespace tovra::transcription
