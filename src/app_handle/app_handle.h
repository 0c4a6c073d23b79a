#pragma once
// The application handle that commands, tasks and handlers receive: the
// shell (windows, events, menu), the asynchronous runtime and the managed
// objects. Cheap to copy; everything it points to lives until the process
// ends.

#include <memory>

#include "app_handle/managed_state.h"
#include "app_handle/runtime.h"
#include "shell/host.h"

namespace tovra::app {

class AppHandle {
public:
    AppHandle(shell::Host& shell, Runtime& runtime, ManagedState& state)
        : shell_(&shell), runtime_(&runtime), state_(&state) {}

    shell::Host& shell() const { return *shell_; }
    Runtime& runtime() const { return *runtime_; }
    ManagedState& state() const { return *state_; }

    template <class T>
    std::shared_ptr<T> try_state() const {
        return state_->try_get<T>();
    }

private:
    shell::Host* shell_;
    Runtime* runtime_;
    ManagedState* state_;
};

}  // namespace tovra::app
