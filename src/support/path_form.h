#pragma once
// Paths compared as written: in normal form and component by component.

#include <filesystem>

namespace tovra {

// Without "." and ".." steps and without a trailing separator.
std::filesystem::path normal_path(const std::filesystem::path& path);

// `path` equals `root` or lies below it, both absolute and taken in their
// normal form (links are not looked at).
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tovra
