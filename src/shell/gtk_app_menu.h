#pragma once
// The application menu bar of the GTK shell: its standard actions (quit,
// minimize, close window) and the items the application sets, whose
// activation goes to the shell's menu handler.

#include "shell/gtk_shell.h"
#include "shell/menu.h"

namespace tovra::shell {

// Replaces the menu bar's entries with the submenus of `menu`; the actions
// of the entries it replaces are removed.
void replace_app_menu(GtkShell::Impl& impl, const Menu& menu);

}  // namespace tovra::shell
