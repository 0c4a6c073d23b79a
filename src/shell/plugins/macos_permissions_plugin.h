#pragma once
// The "macos-permissions" plug-in on Linux: each check_*/request_* command
// answers a boolean, granted. Accessibility is the dictation road's own
// trust check (the display takes synthetic keys and raw key events);
// microphone is granted when an input device exists, since Linux has no
// per-application microphone permission; the rest (camera, full disk
// access, input monitoring, screen recording) are not withheld on Linux.

#include <expected>
#include <functional>
#include <string>

#include "platform/accessibility_trust.h"
#include "shell/plugins.h"

namespace tovra::shell {

// Whether the system offers at least one audio input device.
using InputDevicePresent = std::function<std::expected<bool, std::string>()>;

void register_macos_permissions_plugin(PluginRegistry& registry, platform::AccessibilityTrust& accessibility,
                                       InputDevicePresent input_device_present);

}  // namespace tovra::shell
