/*
 * Turns a device name and a wanted sample rate into the device to open and the stream
 * configuration to open it with. find_input_device searches the host, while select_input_config
 * works purely on a list of ranges and touches no hardware. Both return an error text when nothing
 * fits, and neither keeps state between calls.
 */
#include "recorder/device_selection.h"

#include <algorithm>
#include <format>
#include <iterator>
#include <string_view>
#include <vector>

namespace tovra::recorder {
namespace {

using platform::SampleFormat;

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
    return lower;
}

}  // namespace

bool accepted_format(SampleFormat format) {
    return format == SampleFormat::F32 || format == SampleFormat::I16 || format == SampleFormat::U16;
}

std::expected<std::shared_ptr<platform::AudioDevice>, std::string> find_input_device(platform::AudioHost& host,
                                                                                     const std::string& device) {
    std::shared_ptr<platform::AudioDevice> chosen;
    // A device that is literally named "Default" cannot be picked by name, since that text takes
    // this branch.
    if (ascii_lower(device) == "default") {
        chosen = host.default_input_device();
        if (!chosen)
            return std::unexpected(std::string("No default input device available"));
    } else {
        auto devices = host.devices();
        if (!devices)
            return std::unexpected(devices.error());
        for (const auto& candidate : *devices) {
            if (!candidate->supports_input())
                continue;
            // A device whose name cannot be read is passed over; it does not fail the search.
            if (auto name = candidate->name(); name && *name == device) {
                chosen = candidate;
                break;
            }
        }
        if (!chosen)
            return std::unexpected(std::format("Device '{}' not found", device));
    }
    return chosen;
}

std::expected<platform::StreamConfig, std::string> select_input_config(
    std::span<const platform::SupportedInputConfig> ranges, std::uint32_t target_rate) {
    if (ranges.empty())
        return std::unexpected(std::string("No supported input configurations"));
    std::vector<platform::SupportedInputConfig> usable;
    std::ranges::copy_if(ranges, std::back_inserter(usable),
                         [](const auto& range) { return accepted_format(range.format); });
    if (usable.empty())
        return std::unexpected(std::string("No configurations with supported sample formats (F32, I16, U16)"));

    auto at = [](const platform::SupportedInputConfig& range, std::uint32_t rate) {
        return platform::StreamConfig{range.channels, rate, range.format};
    };
    auto holds = [&](const platform::SupportedInputConfig& range) {
        return range.min_sample_rate <= target_rate && target_rate <= range.max_sample_rate;
    };

    // One channel wins over list order: with a two-channel range first and a one-channel range
    // second, both holding 16000 Hz, the second is taken.
    for (const auto& range : usable)
        if (range.channels == 1 && holds(range))
            return at(range, target_rate);
    for (const auto& range : usable)
        if (holds(range))
            return at(range, target_rate);

    const platform::SupportedInputConfig* closest = nullptr;
    std::uint32_t closest_rate = 0;
    std::uint32_t closest_distance = 0;
    for (const auto& range : usable) {
        if (range.channels != 1)
            continue;
        // std::clamp is undefined when its bounds cross, so a maximum below the minimum is raised
        // to it. A range of 44100 to 48000 with a target of 16000 gives 44100, at distance 28100.
        const std::uint32_t rate = std::clamp(target_rate, range.min_sample_rate,
                                              std::max(range.min_sample_rate, range.max_sample_rate));
        // Larger minus smaller, because the unsigned difference would otherwise wrap to a huge
        // distance.
        const std::uint32_t distance = rate > target_rate ? rate - target_rate : target_rate - rate;
        // Strictly less, so the earlier range survives a tie: 8000 and 24000 are both 8000 away
        // from 16000.
        if (closest == nullptr || distance < closest_distance) {
            closest = &range;
            closest_rate = rate;
            closest_distance = distance;
        }
    }
    if (closest != nullptr)
        return at(*closest, closest_rate);

    const auto& first = usable.front();
    // A device with just a two-channel range of 44100 to 48000 opens at 44100 for a target of
    // 16000.
    return at(first, holds(first) ? target_rate : first.min_sample_rate);
}

}  // namespace tovra::recorder
