#pragma once
// The dictation status the user sees (overlay, tray, main window), set by
// background recording and by the user interface, announced to every
// window as "dictation:state-changed".

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "app_handle/app_handle.h"
#include "dictation/dictation_status.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/json/record.h"
#include "support/u128.h"

namespace tovra::dictation {

struct DictationRuntimeSnapshot {
    RuntimeStatus status = RuntimeStatus::Idle;
    std::optional<std::string> message;
    u128 updatedAtMs = 0;

    bool operator==(const DictationRuntimeSnapshot&) const = default;
};

inline constexpr std::string_view runtime_state_changed_event = "dictation:state-changed";

// Managed object: one lock around the current snapshot.
class DictationRuntime {
public:
    // "Idle", no message, stamped now. The clock must outlive the object.
    DictationRuntime();
    explicit DictationRuntime(const Clock& clock);

    // Stores the status with the message and the time, then announces the
    // new snapshot outside the lock.
    std::expected<DictationRuntimeSnapshot, std::string> transition(app::AppHandle app, RuntimeStatus status,
                                                                    std::optional<std::string> message);
    std::expected<DictationRuntimeSnapshot, std::string> snapshot() const;

    // The lock itself, for tests that poison it.
    Guarded<DictationRuntimeSnapshot>& record_for_testing() { return *record_; }

private:
    const Clock* clock_;
    // Behind a pointer so that snapshot() can lock from a const object.
    std::unique_ptr<Guarded<DictationRuntimeSnapshot>> record_;
};

// Finds the managed runtime and transitions it; the snapshot is dropped.
std::expected<void, std::string> set_runtime_status(app::AppHandle app, RuntimeStatus status,
                                                    std::optional<std::string_view> message);

}  // namespace tovra::dictation

namespace tovra::json {

template <>
struct RecordTraits<dictation::DictationRuntimeSnapshot> {
    using T = dictation::DictationRuntimeSnapshot;
    static constexpr std::string_view name = "DictationRuntimeSnapshot";
    static constexpr auto fields = std::tuple{
        field("status", &T::status),
        field("message", &T::message),
        field("updatedAtMs", &T::updatedAtMs),
    };
};

}  // namespace tovra::json
