#pragma once
// The files and folders the user chose in an open dialog during this run.
// Pages may read them (and what lies below a chosen folder) for the rest of
// the run. The dialog adds from the main thread; readers may be anywhere.

#include <filesystem>
#include <mutex>
#include <vector>

namespace tovra::shell {

class UserPickedPaths {
public:
    // Absolute paths only; they are kept in their normal form.
    void add(const std::filesystem::path& path);
    // True when `path` is a chosen path or lies below one (compared
    // lexically; the caller resolves links).
    bool contains(const std::filesystem::path& path) const;
    std::vector<std::filesystem::path> all() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> paths_;
};

// `path` equals `root` or lies below it, both taken in their normal form.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tovra::shell
