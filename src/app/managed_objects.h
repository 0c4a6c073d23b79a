#pragma once
// The managed objects start-up creates, under the names start-up uses.

#include <optional>
#include <string>
#include <vector>

#include "app_handle/app_handle.h"
#include "dictation/dictation_manager.h"
#include "dictation/dictation_runtime.h"
#include "dictation/dictation_state_machine.h"
#include "dictation/native_shortcuts.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/u128.h"

namespace tovra::app {

using DictationRuntime = dictation::DictationRuntime;
using DictationManager = dictation::DictationManager;
using DictationStateMachine = dictation::DictationStateMachine;

using NativeShortcutManager = dictation::NativeShortcutManager;

}  // namespace tovra::app
