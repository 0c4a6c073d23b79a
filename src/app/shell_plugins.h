#pragma once
// The shell plug-ins whose backends the application owns: start at login,
// the process's end and the permission answers (the dictation road's trust
// check and the recorder's input devices).

#include <string>

#include "recorder/commands.h"
#include "shell/plugins.h"
#include "shell/plugins/process_plugin.h"

namespace tovra::app {

// The objects passed in live as long as the process.
void add_app_plugins(shell::PluginRegistry& registry, const std::string& product_name, recorder::AppData& recorder,
                     shell::ProcessEnd& process_end);

// After the event loop has ended: a recording in progress is finalised;
// then, when a page asked for a restart, the program starts again in this
// process. Returns when there is no restart (or it failed, logged), with
// the exit code to end with.
int end_of_process(recorder::AppData& recorder, const shell::ProcessEnd& process_end, int code);

}  // namespace tovra::app
