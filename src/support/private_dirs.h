#pragma once
// Folders the application creates for its own files (notes, recordings,
// logs, models, configuration) are made owner-only: their names alone tell
// what a person dictated. Folders that exist already keep their modes.

#include <expected>
#include <filesystem>

namespace tovra {

// mkdir -p with each created folder 0700; folders that exist already, also
// ones made meanwhile by someone else, are no error. Fails with the errno.
std::expected<void, int> create_private_dirs(const std::filesystem::path& dir);

}  // namespace tovra
