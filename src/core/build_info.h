#pragma once
// Facts of this program's own build, fixed when it is compiled: the versions,
// the source revision, the build time, the target architecture, and one
// signature that combines them to tell builds apart.

#include <cstdint>
#include <string>

#include "support/json/record.h"

namespace tovra::core {

struct BuildInfo {
    std::string marketingVersion;
    std::string bundleVersion;
    std::uint64_t gitCommitCount = 0;
    std::string gitCommit;
    bool gitDirty = false;
    std::string builtAtIso;
    std::string buildSignature;
    std::string targetArch;

    bool operator==(const BuildInfo&) const = default;
};

BuildInfo current_build_info();

// The compact JSON object the get_build_info command answers.
std::string build_info_json(const BuildInfo& info);

// Values written by the build (see cmake/build_info.cmake).
namespace build_values {
extern const char* const marketing_version;
extern const char* const bundle_version;
extern const unsigned long long git_commit_count;
extern const char* const git_commit;
extern const bool git_dirty;
extern const char* const built_at_iso;
extern const char* const target_arch;
}  // namespace build_values

}  // namespace tovra::core

namespace tovra::json {

template <>
struct RecordTraits<core::BuildInfo> {
    using T = core::BuildInfo;
    static constexpr std::string_view name = "BuildInfo";
    static constexpr auto fields = std::tuple{
        field("marketingVersion", &T::marketingVersion),
        field("bundleVersion", &T::bundleVersion),
        field("gitCommitCount", &T::gitCommitCount),
        field("gitCommit", &T::gitCommit),
        field("gitDirty", &T::gitDirty),
        field("builtAtIso", &T::builtAtIso),
        field("buildSignature", &T::buildSignature),
        field("targetArch", &T::targetArch),
    };
};

}  // namespace tovra::json
