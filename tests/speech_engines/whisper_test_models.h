#pragma once
// The generated Whisper models of the build tree, speech-like test audio, and
// a capture of libwhisper's own log lines (the only place where it tells
// whether it loaded a model or detected a language).

#include <whisper.h>

#include <cmath>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::testing {

// "multilingual", "en" or "no-space-token" (decoding faults inside libwhisper).
inline std::string whisper_test_model(std::string_view variant) {
    return std::string(TOVRA_TEST_BINARY_DIR) + "/fixtures/whisper/ggml-test-" + std::string(variant) + ".bin";
}

// Seconds of 16 kHz audio: a tone that rises and falls in loudness.
inline std::vector<float> speech_like_samples(double seconds) {
    const auto count = static_cast<std::size_t>(seconds * 16000);
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 1.5 * t);
        samples[i] = static_cast<float>(0.3 * envelope * std::sin(2 * std::numbers::pi * 220.0 * t));
    }
    return samples;
}

class WhisperLogCapture {
public:
    WhisperLogCapture() { whisper_log_set(&WhisperLogCapture::collect, this); }
    ~WhisperLogCapture() { whisper_log_set(nullptr, nullptr); }
    WhisperLogCapture(const WhisperLogCapture&) = delete;
    WhisperLogCapture& operator=(const WhisperLogCapture&) = delete;

    std::size_t count(std::string_view needle) const {
        std::lock_guard held(mutex_);
        std::size_t found = 0;
        for (std::size_t at = text_.find(needle); at != std::string::npos; at = text_.find(needle, at + 1)) ++found;
        return found;
    }
    std::size_t model_loads() const { return count("whisper_model_load: loading model"); }
    std::size_t language_detections() const { return count("auto-detected language"); }

private:
    static void collect(ggml_log_level, const char* text, void* self) {
        auto* capture = static_cast<WhisperLogCapture*>(self);
        std::lock_guard held(capture->mutex_);
        capture->text_ += text;
    }

    mutable std::mutex mutex_;
    std::string text_;
};

}  // namespace tovra::testing
