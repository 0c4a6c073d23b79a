#pragma once
// Activities as logind inhibitor locks: while one is held, the session is
// kept from idling and the machine from sleeping. Without a system bus, or
// when logind refuses, the begin is logged as a warning and holds nothing.

#include "platform/activity_inhibitor.h"

namespace tovra::platform {

class LogindInhibitor final : public ActivityInhibitor {
public:
    // Takes the inhibitor lock "idle:sleep" for "Tovra" in "block" mode. The
    // system bus is found anew on every call (DBUS_SYSTEM_BUS_ADDRESS, else
    // the standard socket), so a bus that restarts or appears later serves.
    std::unique_ptr<Activity> begin_activity(std::string_view reason) override;
};

}  // namespace tovra::platform
