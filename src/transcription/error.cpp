/*
 * Builds the text forms of a transcription error from its kind and message. The display form joins
 * a readable prefix to the message, while the debug form uses the variant name, so the two
 * switches must be kept in step with the enum.
 */
#include "transcription/error.h"

#include "support/debug_format.h"

namespace tovra::transcription {
namespace {

std::string_view prefix(TranscriptionError::Kind kind) noexcept {
    using Kind = TranscriptionError::Kind;
    // There is no default label, so a compiler can warn when a new kind lacks a case.
    switch (kind) {
        case Kind::AudioReadError: return "Audio read error: ";
        case Kind::FfmpegNotFoundError: return "FFmpeg not found: ";
        case Kind::GpuError: return "GPU error: ";
        case Kind::ModelLoadError: return "Model load error: ";
        case Kind::TranscriptionError: return "Transcription error: ";
    }
    return "";
}

}  // namespace

std::string_view TranscriptionError::name() const noexcept {
    switch (kind_) {
        case Kind::AudioReadError: return "AudioReadError";
        case Kind::FfmpegNotFoundError: return "FfmpegNotFoundError";
        case Kind::GpuError: return "GpuError";
        case Kind::ModelLoadError: return "ModelLoadError";
        case Kind::TranscriptionError: return "TranscriptionError";
    }
    return "";
}

std::string TranscriptionError::display() const {
    std::string out(prefix(kind_));
    out += message_;
    return out;
}

std::string TranscriptionError::debug() const {
    // Doubled braces print as single ones: a GPU error with message x gives GpuError { message:
    // "x" }.
    return std::format("{} {{ message: {} }}", name(), debug_str(message_));
}

}  // namespace tovra::transcription
