#pragma once
// On X11 any client may read raw key events (XInput2) and send synthetic ones
// (XTest): the process counts as trusted when the display opens and the
// server offers both extensions. There is no request to show to the user.

#include <optional>
#include <string>

#include "platform/accessibility_trust.h"

namespace tovra::platform {

class X11AccessibilityTrust final : public AccessibilityTrust {
public:
    // No name: the display named by $DISPLAY.
    explicit X11AccessibilityTrust(std::optional<std::string> display_name = std::nullopt);

    bool is_trusted() override;
    bool prompt() override;

private:
    std::optional<std::string> display_name_;
};

}  // namespace tovra::platform
