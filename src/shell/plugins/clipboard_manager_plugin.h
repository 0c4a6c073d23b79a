#pragma once
// The "clipboard-manager" plug-in: `read_text` -> string and `write_text`
// {text} -> null, on the CLIPBOARD selection through the same backend that
// pasting uses.

#include "platform/clipboard.h"
#include "shell/plugins.h"

namespace tovra::shell {

void register_clipboard_manager_plugin(PluginRegistry& registry, platform::Clipboard& clipboard);

}  // namespace tovra::shell
