#pragma once
// Folders the application creates for its own files (notes, recordings,
// logs, models, configuration) are made owner-only: their names alone tell
// what a person dictated. Folders that exist already keep their modes,
// except the application's own top folders, which make_private_dir closes.

#include <expected>
#include <filesystem>

namespace tovra {

// mkdir -p with each created folder 0700; folders that exist already, also
// ones made meanwhile by someone else, are no error. Fails with the errno.
std::expected<void, int> create_private_dirs(const std::filesystem::path& dir);

// create_private_dirs, then the folder (a link to one is followed) loses
// every permission of group and others that it had. Fails with the errno
// (EEXIST when something other than a folder stands at the name).
std::expected<void, int> make_private_dir(const std::filesystem::path& dir);

}  // namespace tovra
