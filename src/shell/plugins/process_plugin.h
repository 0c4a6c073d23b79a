#pragma once
// The "process" plug-in: `exit` {code} and `restart` {} end the event loop,
// the same way the application's Quit does, so that the orderly end after
// the loop (a recording in progress discarded, the clipboard handed over)
// runs for them too. A restart is remembered here; whoever ends the process
// after the loop then starts the same program again.

#include <atomic>

#include "shell/plugins.h"

namespace tovra::shell {

class ProcessEnd {
public:
    void request_restart() { restart_.store(true); }
    bool restart_requested() const { return restart_.load(); }

private:
    std::atomic<bool> restart_{false};
};

void register_process_plugin(PluginRegistry& registry, ProcessEnd& end);

}  // namespace tovra::shell
