#pragma once
// Normalisation of an audio file to what both engines consume: a WAV file
// with 16000 Hz, one channel and 16-bit integer samples. Three tiers, the
// first that succeeds wins: the file already has that form (returned as it
// is); the in-process conversion of WAV files (mix-down, windowed-sinc rate
// conversion, 16-bit samples); the external converter for everything else.
// A failure of the in-process tier is only logged.

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "transcription/error.h"
#include "transcription/external_converter.h"

namespace tovra::transcription {

inline constexpr std::uint32_t target_sample_rate = 16000;

std::expected<std::vector<std::uint8_t>, TranscriptionError> convert_audio_for_whisper(
    std::vector<std::uint8_t> audio, const ExternalConverter& converter = {});

// The in-process tier alone; every failure is an AudioReadError.
std::expected<std::vector<std::uint8_t>, TranscriptionError> convert_wav_in_process(std::span<const std::uint8_t> audio);

}  // namespace tovra::transcription
