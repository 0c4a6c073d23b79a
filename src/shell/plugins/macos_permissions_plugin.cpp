/*
 * Fills the registry with a check and a request command per permission: the accessibility pair
 * asks the trust object, the microphone pair asks the device probe, and the other kinds answer
 * true without looking at anything.
 */
#include "shell/plugins/macos_permissions_plugin.h"

#include <format>
#include <string_view>

namespace tovra::shell {

// The accessibility object is captured by reference and must outlive the registered handlers,
// while each microphone handler keeps its own copy of the probe.
void register_macos_permissions_plugin(PluginRegistry& registry, platform::AccessibilityTrust& accessibility,
                                       InputDevicePresent input_device_present) {
    constexpr std::string_view prefix = "plugin:macos-permissions|";
    registry.add(std::format("{}check_accessibility_permission", prefix),
                 [&accessibility](PluginCall&) -> PluginResult { return accessibility.is_trusted(); });
    registry.add(std::format("{}request_accessibility_permission", prefix),
                 [&accessibility](PluginCall&) -> PluginResult { return accessibility.prompt(); });
    // Asking for the microphone shows nothing on Linux: both answer the same.
    for (const std::string_view verb : {"check", "request"})
        registry.add(std::format("{}{}_microphone_permission", prefix, verb),
                     [input_device_present](PluginCall&) -> PluginResult { return input_device_present(); });
    // Four kinds times two verbs give eight commands, such as check_camera_permission.
    for (const std::string_view kind : {"camera", "full_disk_access", "input_monitoring", "screen_recording"})
        for (const std::string_view verb : {"check", "request"})
            registry.add(std::format("{}{}_{}_permission", prefix, verb, kind),
                         [](PluginCall&) -> PluginResult { return true; });
}

}  // namespace tovra::shell
