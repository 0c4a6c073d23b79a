#pragma once
// Opening the system's privacy settings at the microphone or Accessibility
// list, with fallbacks for older settings applications, and the check for a
// program run from a translocated (randomised, read-only) copy, whose
// permissions do not stick.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/process_runner.h"

namespace tovra::services {

// Tries every settings address and then the settings application by bundle
// id; true when any attempt succeeded. "Unsupported macOS privacy pane: {}"
// for another pane, "Failed to open macOS System Settings" when all failed.
std::expected<bool, std::string> open_mac_privacy_pane(std::string_view pane, platform::ProcessRunner& settings_tools);
// The command, with this platform's settings tools.
std::expected<bool, std::string> open_mac_privacy_pane(std::string_view pane);

// Whether the path names a translocated copy.
bool is_translocated_path(const std::filesystem::path& executable);
// The command: the running executable's path; false when it is unknown.
bool check_app_translocation();

}  // namespace tovra::services
