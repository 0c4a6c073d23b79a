/*
 * Works on the text of paths alone, without touching the file system: is_within normalises both
 * sides and then walks their components in step.
 */
#include "support/path_form.h"

namespace tovra {

std::filesystem::path normal_path(const std::filesystem::path& path) {
    std::filesystem::path normal = path.lexically_normal();
    // Normalising keeps a trailing separator, which leaves the filename empty: "/a/b/" becomes
    // "/a/b" here, while the root "/" stays whole.
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path())
        normal = normal.parent_path();
    return normal;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto p = normal_path(path);
    const auto r = normal_path(root);
    if (r.empty() || !r.is_absolute() || !p.is_absolute()) return false;
    // Whole components are compared, so "/data/notes2" is not within "/data/notes".
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi)
        if (pi == p.end() || *pi != *ri) return false;
    return true;
}

}  // namespace tovra
