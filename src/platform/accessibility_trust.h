#pragma once
// Whether the system lets this process watch and send keystrokes in other
// applications, and the request to the user to allow it.

namespace tovra::platform {

class AccessibilityTrust {
public:
    virtual ~AccessibilityTrust() = default;
    // Asks the system afresh on every call.
    virtual bool is_trusted() = 0;
    // Shows the system's own request to the user, where the system has one,
    // and answers like is_trusted().
    virtual bool prompt() = 0;
};

}  // namespace tovra::platform
