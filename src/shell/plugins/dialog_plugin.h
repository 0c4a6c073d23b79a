#pragma once
// "plugin:dialog|…": the system's open and save dialogs and message boxes,
// modal to the calling window, with the arguments and results the pages'
// dialog API uses.

#include <functional>
#include <memory>
#include <string>

#include "core/user_grants.h"
#include "platform/dialogs.h"
#include "shell/plugins.h"

namespace tovra::shell {

// `on_user_picked` hears every path the user picks in an open dialog, with
// the access the pick gives the pages: reading what was opened. A path
// chosen in a save dialog is only answered; it gives nothing.
using PickHandler = std::function<void(const std::string& path, core::GrantAccess access)>;
void register_dialog_plugin(PluginRegistry& registry, std::shared_ptr<platform::Dialogs> dialogs,
                            PickHandler on_user_picked);

}  // namespace tovra::shell
