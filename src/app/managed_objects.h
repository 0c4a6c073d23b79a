#pragma once
// Stand-ins for the managed objects whose modules are not part of this build
// yet. They hold the initial values the objects start with and keep the
// order in which start-up creates them; each is replaced by the real type
// when its module arrives.

#include <optional>
#include <string>
#include <vector>

#include "app_handle/app_handle.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/u128.h"

namespace tovra::app {

struct DictationRuntimeStatus {
    std::string status = "Idle";
    std::optional<std::string> message;
    u128 updated_at_ms = now_ms();
};
using DictationRuntime = Guarded<DictationRuntimeStatus>;

struct DictationManagerState {
    std::optional<std::string> active_recording_id;
};
using DictationManager = Guarded<DictationManagerState>;

struct NativeShortcutList {
    std::vector<std::string> accelerators;
};
using NativeShortcutManager = Guarded<NativeShortcutList>;

// Holds the application handle, as the state machine will.
class DictationStateMachine {
public:
    explicit DictationStateMachine(AppHandle app) : app_(app) {}

private:
    AppHandle app_;
};

}  // namespace tovra::app
