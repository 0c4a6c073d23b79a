/*
 * Gathers the compiled-in build values into one record and derives the signature from three of
 * them.
 */
#include "core/build_info.h"

#include "support/json/writer.h"

namespace tovra::core {

BuildInfo current_build_info() {
    BuildInfo info{
        .marketingVersion = build_values::marketing_version,
        .bundleVersion = build_values::bundle_version,
        .gitCommitCount = build_values::git_commit_count,
        .gitCommit = build_values::git_commit,
        .gitDirty = build_values::git_dirty,
        .builtAtIso = build_values::built_at_iso,
        .buildSignature = {},
        .targetArch = build_values::target_arch,
    };
    // Needs the fields filled above: version "1.2", bundle "34" and commit "ab12" give
    // "1.2+r34.ab12". The dirty flag does not enter it.
    info.buildSignature = info.marketingVersion + "+r" + info.bundleVersion + "." + info.gitCommit;
    return info;
}

std::string build_info_json(const BuildInfo& info) { return json::to_text(info); }

}  // namespace tovra::core
