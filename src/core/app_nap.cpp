/*
 * Keeps one on/off switch for the process, built on first use from whichever inhibitor was
 * selected by then. Selection and construction share one mutex, while the switch guards its own
 * state with another. Prevent and allow act only on a change of state, so repeated calls neither
 * stack nor log again.
 */
#include "core/app_nap.h"

#include "support/logging/logging.h"

namespace tovra::core {
namespace {

constexpr std::string_view log_target = "tovra_lib::app_nap";

std::mutex selection_mutex;
std::unique_ptr<platform::ActivityInhibitor> selected_inhibitor;
bool switch_in_use = false;

AppNapControl& process_switch() {
    static AppNapControl control = [] {
        std::lock_guard lock(selection_mutex);
        // Set under the selection lock together with the move, so a later selection is refused
        // rather than stored and never used.
        switch_in_use = true;
        return AppNapControl(std::move(selected_inhibitor));
    }();
    return control;
}

}  // namespace

AppNapControl::AppNapControl(std::unique_ptr<platform::ActivityInhibitor> inhibitor)
    : inhibitor_(std::move(inhibitor)) {}

void AppNapControl::prevent(std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (active_) return;
    // The token may be null, so `active_` carries the state.
    token_ = inhibitor_ ? inhibitor_->begin_activity(reason) : nullptr;
    active_ = true;
    logging::log_info(log_target, "[AppNap] Disabled App Nap for: {}", reason);
}

void AppNapControl::allow() {
    std::lock_guard lock(mutex_);
    if (!std::exchange(active_, false)) return;
    token_.reset();
    logging::log_info(log_target, "[AppNap] Re-enabled App Nap");
}

bool AppNapControl::active() const {
    std::lock_guard lock(mutex_);
    return active_;
}

bool select_app_nap_inhibitor(std::unique_ptr<platform::ActivityInhibitor> inhibitor) {
    std::lock_guard lock(selection_mutex);
    if (switch_in_use) return false;
    selected_inhibitor = std::move(inhibitor);
    return true;
}

void prevent_app_nap(std::string_view reason) { process_switch().prevent(reason); }

void allow_app_nap() { process_switch().allow(); }

}  // namespace tovra::core
