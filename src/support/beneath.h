#pragma once
// Paths opened beneath a folder's descriptor in one step, so that nothing
// that changes on the disk between a look and an open can lead out of the
// folder: openat2 with RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS, or, on a
// kernel without it, a walk one component at a time that follows no link.
//
// `relative` names something inside the folder: no root, no ".." steps
// (EXDEV otherwise); empty names the folder itself. Links on the way are
// followed only while they stay inside (the walk follows none); one that
// would lead out fails with EXDEV. The last component is never followed:
// a link there fails with ELOOP, or is opened as the link with O_PATH.
// Failures are errno values.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "support/unique_fd.h"

namespace tovra {

std::expected<UniqueFd, int> open_beneath(int folder, const std::filesystem::path& relative, int flags,
                                          mode_t mode = 0);

// The folder that holds the last component, opened beneath `folder`, and
// that component's name: for the *at calls (unlinkat, renameat, mkdirat,
// fstatat) that act on a name in a folder. `relative` must not be empty.
struct Leaf {
    UniqueFd folder;
    std::string name;
};
std::expected<Leaf, int> open_leaf_beneath(int folder, const std::filesystem::path& relative);

// mkdir -p beneath the folder: each missing folder is made with `mode`;
// folders there already (also made meanwhile) are no error.
std::expected<void, int> create_dirs_beneath(int folder, const std::filesystem::path& relative, mode_t mode);

// Tests take the component walk where the kernel has openat2.
void use_component_walk_for_testing(bool on);

}  // namespace tovra
