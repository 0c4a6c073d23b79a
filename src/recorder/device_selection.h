#pragma once
// Which device and which stream format a warm-up opens.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "platform/audio_host.h"

namespace tovra::recorder {

inline constexpr std::uint32_t default_target_sample_rate = 16000;

// The sample formats the recorder captures: F32, I16 and U16.
bool accepted_format(platform::SampleFormat format);

// The device a warm-up opens: the host's default input for "default" in any
// letter case, else the first input-capable device named `device` (byte for
// byte).
std::expected<std::shared_ptr<platform::AudioDevice>, std::string> find_input_device(platform::AudioHost& host,
                                                                                     const std::string& device);

// Chooses the stream format for a target rate from a device's ranges:
// the first one-channel range holding the rate; else the first range of any
// channel count holding it; else the one-channel range whose nearest rate
// is closest (the earlier on a tie), at that rate; else, with no
// one-channel range, the first range at its minimum rate. Only F32, I16 and
// U16 ranges are considered.
std::expected<platform::StreamConfig, std::string> select_input_config(
    std::span<const platform::SupportedInputConfig> ranges, std::uint32_t target_rate);

}  // namespace tovra::recorder
