#pragma once
// The process-wide backends the local services use when the application
// runs them: the display's trust answer, the process runner, and the
// stand-in for the system-settings tools that this platform does not have.

#include <string_view>

#include "platform/accessibility_trust.h"
#include "platform/process_runner.h"

namespace tovra::services {

platform::AccessibilityTrust& system_accessibility_trust();
platform::ProcessRunner& system_process_runner();

// The privacy database tool and the settings opener exist only where the
// application's permission store and settings panes exist. Here every start
// fails as for a program that is not installed, and nothing is run; in
// particular no program called `open` is looked up through PATH, which
// would find an unrelated tool (openvt on Debian).
platform::ProcessRunner& system_settings_tools();

// `open` run by name would be that unrelated tool; commands from the user
// interface treat it as not installed.
bool is_settings_opener(std::string_view program);

}  // namespace tovra::services
