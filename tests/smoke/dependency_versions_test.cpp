// Fails loudly when the speech libraries the project builds on are missing or
// of another major line than the one the engines are written against.
#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>
#include <whisper.h>

#include <string>

TEST(Dependencies, WhisperLibraryIsLinkedAndOfTheExpectedLine) {
    const std::string version = whisper_version();
    EXPECT_TRUE(version.starts_with("1.")) << version;
    EXPECT_NE(whisper_print_system_info(), nullptr);
}

TEST(Dependencies, OnnxRuntimeIsLinkedAndOfTheExpectedLine) {
    const std::string version = Ort::GetVersionString();
    EXPECT_TRUE(version.starts_with("1.")) << version;
    Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
    Ort::SessionOptions options;
    options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
}
