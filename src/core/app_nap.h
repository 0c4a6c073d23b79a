#pragma once
// The process-wide switch that keeps the system from throttling the process
// (and from idle sleep) while a background recording runs. One activity at a
// time and no counting: the first prevent declares it, one allow ends it.

#include <memory>
#include <mutex>
#include <string_view>

#include "platform/activity_inhibitor.h"

namespace tovra::core {

class AppNapControl {
public:
    // A null inhibitor asks the system nothing.
    explicit AppNapControl(std::unique_ptr<platform::ActivityInhibitor> inhibitor);

    // Declares the activity with this reason unless one is declared already.
    void prevent(std::string_view reason);
    // Ends the declared activity, if any.
    void allow();
    bool active() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<platform::ActivityInhibitor> inhibitor_;
    bool active_ = false;
    std::unique_ptr<platform::Activity> token_;
};

// Chooses the backend of the process-wide switch; start-up calls it before
// the first prevent or allow. Returns false (and changes nothing) once the
// switch is in use. Without a choice the switch keeps its state and asks the
// system nothing.
bool select_app_nap_inhibitor(std::unique_ptr<platform::ActivityInhibitor> inhibitor);

void prevent_app_nap(std::string_view reason);
void allow_app_nap();

}  // namespace tovra::core
