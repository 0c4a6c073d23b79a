#pragma once
// The one error of the transcription service. Every failing step (audio
// normalisation, sample extraction, model loading, decoding) hands back one
// of these. Outward forms: display ("Audio read error: ..."), debug
// ("AudioReadError { message: \"...\" }", which the dictation pipeline embeds
// in its own message), and for the user interface the JSON object
// {"name": name(), "message": message} with which the transcription commands
// fail.

#include <format>
#include <string>
#include <string_view>

namespace tovra::transcription {

class TranscriptionError {
public:
    // The variants, in declaration order; their names are the JSON names.
    enum class Kind { AudioReadError, FfmpegNotFoundError, GpuError, ModelLoadError, TranscriptionError };

    TranscriptionError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static TranscriptionError audio_read_error(std::string message) { return {Kind::AudioReadError, std::move(message)}; }
    static TranscriptionError ffmpeg_not_found_error(std::string message) {
        return {Kind::FfmpegNotFoundError, std::move(message)};
    }
    static TranscriptionError gpu_error(std::string message) { return {Kind::GpuError, std::move(message)}; }
    static TranscriptionError model_load_error(std::string message) { return {Kind::ModelLoadError, std::move(message)}; }
    static TranscriptionError transcription_error(std::string message) {
        return {Kind::TranscriptionError, std::move(message)};
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }

    // "AudioReadError", ... exactly as the variants are named.
    std::string_view name() const noexcept;
    // The variant's prefix and the message.
    std::string display() const;
    // The variant's name and the message as a quoted, escaped field.
    std::string debug() const;

    bool operator==(const TranscriptionError&) const = default;

private:
    Kind kind_;
    std::string message_;
};

}  // namespace tovra::transcription

template <>
struct std::formatter<tovra::transcription::TranscriptionError> : std::formatter<std::string_view> {
    auto format(const tovra::transcription::TranscriptionError& error, std::format_context& context) const {
        return std::formatter<std::string_view>::format(error.display(), context);
    }
};
