#pragma once
// The last resort of audio normalisation: `ffmpeg` converts whatever it can
// read into a 16 kHz mono 16-bit WAV file. Input and output go through two
// temporary files in the temporary folder (".tmp", six random characters,
// ".audio" / ".wav"), which are removed on every path. The converter runs
// without a shell, with empty standard input, in its own process group, and
// is killed (with anything it started) when it outlives its time limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "transcription/error.h"

namespace tovra::transcription {

struct ExternalConverter {
    std::string program = "ffmpeg";  // found through PATH unless it holds a '/'
    std::chrono::milliseconds time_limit = std::chrono::minutes(2);
    std::filesystem::path temp_folder{};  // empty: the system's temporary folder
};

// FfmpegNotFoundError when the program is not installed; AudioReadError for
// every other failure.
std::expected<std::vector<std::uint8_t>, TranscriptionError> convert_with_external_converter(
    std::span<const std::uint8_t> audio, const ExternalConverter& converter = {});

}  // namespace tovra::transcription
