#pragma once
// The X selections (clipboard, primary) as another client on the desktop
// sees them, through xclip.

#include <expected>
#include <filesystem>
#include <string>

#include "e2e/desktop.h"

namespace tovra::e2e {

// The selection's contents in the form `target` names (text when empty), or
// a text saying why there are none.
std::string selection_contents(const Desktop& desktop, const std::string& selection = "clipboard",
                               const std::string& target = "");

// Puts the file's bytes on the selection as `target` (text when empty);
// xclip stays behind, owning it, until another client takes it.
std::expected<void, std::string> own_selection(const Desktop& desktop, const std::filesystem::path& file,
                                               const std::string& selection = "clipboard",
                                               const std::string& target = "");

}  // namespace tovra::e2e
