/*
 * Checks how one named argument of a command is read from a JSON object as a typed value, and how
 * a failure is worded. The command name and key serve the error text, which names the key first. A
 * required argument fails when its key is absent, whereas an optional one gives `nullopt` for an
 * absent key or a null; both still report a value of the wrong type.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/command_args.h"

namespace tovra::json {
namespace {

// Several members exist to fail: `sampleRate` is digits in a string, and 300 does not fit a byte.
// The null `rate` tells a present null apart from an absent key.
const nlohmann::json arguments = nlohmann::json::parse(
    R"({"deviceIdentifier":"mic","sampleRate":"16000","rate":null,"pid":42,"audioData":[1,2,300],"extra":true})");

TEST(CommandArgs, RequiredArguments) {
    EXPECT_EQ(required_argument<std::string>(arguments, "init_recording_session", "deviceIdentifier"), "mic");
    EXPECT_EQ(required_argument<std::uint32_t>(arguments, "send_sigint", "pid"), 42u);
    // A present null satisfies a required argument if the type can hold it; reading the same key
    // as a string fails below.
    EXPECT_EQ(required_argument<nlohmann::json>(arguments, "log_local_analytics_event", "rate"), nullptr);

    EXPECT_EQ(required_argument<std::vector<std::uint8_t>>(arguments, "transcribe_audio_whisper", "modelPath").error(),
              "invalid args `modelPath` for command `transcribe_audio_whisper`: "
              "command transcribe_audio_whisper missing required key modelPath");
    // The error names the argument and the offending element's value, but not its index.
    EXPECT_EQ(required_argument<std::vector<std::uint8_t>>(arguments, "transcribe_audio_whisper", "audioData").error(),
              "invalid args `audioData` for command `transcribe_audio_whisper`: "
              "invalid value: integer `300`, expected u8");
    EXPECT_EQ(required_argument<std::string>(arguments, "prevent_app_nap", "rate").error(),
              "invalid args `rate` for command `prevent_app_nap`: invalid type: null, expected a string");
    // Arguments that are not an object hold no keys.
    EXPECT_EQ(required_argument<std::string>(nlohmann::json::array(), "write_text", "text").error(),
              "invalid args `text` for command `write_text`: command write_text missing required key text");
}

TEST(CommandArgs, OptionalArguments) {
    EXPECT_EQ(optional_argument<std::uint32_t>(arguments, "init_recording_session", "absent"), std::nullopt);
    EXPECT_EQ(optional_argument<std::uint32_t>(arguments, "init_recording_session", "rate"), std::nullopt);
    EXPECT_EQ(optional_argument<std::uint32_t>(arguments, "init_recording_session", "pid"), 42u);
    // Digits inside a string are not converted to a number.
    EXPECT_EQ(optional_argument<std::uint32_t>(arguments, "init_recording_session", "sampleRate").error(),
              "invalid args `sampleRate` for command `init_recording_session`: "
              "invalid type: string \"16000\", expected u32");
}

TEST(CommandArgs, BytesPayload) {
    EXPECT_EQ(bytes_payload_rejection("write_text", "text"),
              "invalid args `text` for command `write_text`: "
              "command write_text expected a value for key text but the IPC call used a bytes payload");
}

}  // namespace
}  // namespace tovra::json
