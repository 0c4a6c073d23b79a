#pragma once
// The set-up hook and the handlers start-up registers with the shell: the
// application menu and the native window properties once the windows exist,
// closing the main window hides it, and the menu item and a second launch
// show it again.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app_handle/app_handle.h"
#include "shell/menu.h"
#include "shell/single_instance.h"

namespace tovra::app {

inline constexpr std::string_view show_window_item_id = "show_application_window";

// Creates the managed objects that need the application handle, starts the
// background tasks, installs the menu and applies the window properties.
// Fails only when the menu cannot be built or installed.
std::expected<void, std::string> app_setup(AppHandle app);

// Once the first screen is up: the start-up audio warm-up.
void after_start(AppHandle app);

// Removes what processes killed while writing left in the application
// data folder at `data_dir`, its notes folders (with the configured output
// folder of its runtime configuration) and its models folder; gives how
// many files went.
std::size_t remove_stale_temporaries_at_start(const std::filesystem::path& data_dir);

// The default menu with "Show Application Window" prepended to its Window
// submenu (followed by a separator); unchanged when the menu has no Window
// submenu.
shell::Menu application_menu(shell::Menu menu);

void show_main_window(AppHandle app);

// A close request for the window with this label: true when the close must
// not happen (the main window is hidden instead).
bool on_close_requested(AppHandle app, std::string_view label);

void on_app_menu_event(AppHandle app, std::string_view id);

void on_second_instance(AppHandle app, const shell::Launch& launch);

}  // namespace tovra::app
