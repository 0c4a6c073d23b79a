/*
 * Pins the texts that a TranscriptionError produces. One table builds an error with each listed
 * factory and compares its name, message, display, formatted and debug forms; a second test uses
 * awkward characters to show where the forms differ.
 */
#include "transcription/error.h"

#include <gtest/gtest.h>

#include <format>

namespace tovra::transcription {
namespace {

TEST(TranscriptionError, EachVariantHasItsNameDisplayAndDebugForm) {
    const std::string message = "Model not loaded (may have been cleared after previous error). Please try again.";
    // The display form starts with the readable prefix, the debug form with the variant's name, so
    // both are listed for each case.
    const struct {
        TranscriptionError error;
        std::string_view name;
        std::string_view prefix;
    } cases[] = {
        {TranscriptionError::audio_read_error(message), "AudioReadError", "Audio read error: "},
        {TranscriptionError::ffmpeg_not_found_error(message), "FfmpegNotFoundError", "FFmpeg not found: "},
        {TranscriptionError::gpu_error(message), "GpuError", "GPU error: "},
        {TranscriptionError::model_load_error(message), "ModelLoadError", "Model load error: "},
        {TranscriptionError::transcription_error(message), "TranscriptionError", "Transcription error: "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.name(), c.name);
        EXPECT_EQ(c.error.message(), message);
        EXPECT_EQ(c.error.display(), std::string(c.prefix) + message);
        EXPECT_EQ(std::format("{}", c.error), c.error.display());
        EXPECT_EQ(c.error.debug(), std::string(c.name) + " { message: \"" + message + "\" }");
    }
}

TEST(TranscriptionError, OnlyTheDebugFormEscapesTheMessage) {
    constexpr char raw[] = "say \"hi\"\\\n\t\r\0\x1b";
    // The length is passed because the text contains a zero byte, at which a plain conversion
    // would stop. Subtracting 1 drops only the closing terminator.
    const std::string message(raw, sizeof raw - 1);
    const auto error = TranscriptionError::audio_read_error(message);
    EXPECT_EQ(error.display(), "Audio read error: " + message);
    EXPECT_EQ(error.message(), message);
    // Inside the raw literal the backslashes are real characters. Newline, tab, carriage return
    // and zero have short escapes; 0x1b has none and appears as its hexadecimal code point.
    EXPECT_EQ(error.debug(), R"(AudioReadError { message: "say \"hi\"\\\n\t\r\0\u{1b}" })");

    const auto empty = TranscriptionError::model_load_error("");
    EXPECT_EQ(empty.display(), "Model load error: ");
    EXPECT_EQ(empty.debug(), R"(ModelLoadError { message: "" })");
}

}  // namespace
}  // namespace tovra::transcription
