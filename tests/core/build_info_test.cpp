/*
 * Checks the build facts compiled into the program and their JSON form. Facts that change from
 * build to build are tested by format, while the JSON text is tested with a fixed record.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/build_info.h"

namespace tovra::core {
namespace {

TEST(BuildInfo, FactsHaveTheirFormats) {
    const BuildInfo info = current_build_info();
    EXPECT_EQ(info.marketingVersion, "1.0.0");
    // regex_match has to cover the whole string, so this means exactly 12 lower-case hexadecimal
    // digits.
    EXPECT_TRUE(std::regex_match(info.gitCommit, std::regex("[0-9a-f]{12}"))) << info.gitCommit;
    EXPECT_TRUE(std::regex_match(info.builtAtIso,
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")))
        << info.builtAtIso;
    EXPECT_FALSE(info.bundleVersion.empty());
    EXPECT_FALSE(info.targetArch.empty());
    // The signature is put together from the other fields: 1.0.0, 179 and 0123456789ab give
    // 1.0.0+r179.0123456789ab.
    EXPECT_EQ(info.buildSignature, info.marketingVersion + "+r" + info.bundleVersion + "." + info.gitCommit);
}

TEST(BuildInfo, JsonKeepsTheKeyOrderAndWritesTheCountAsANumber) {
    // bundleVersion is text and keeps its quotes although it looks like a number; gitCommitCount
    // is written without any.
    const BuildInfo info{
        .marketingVersion = "1.0.0",
        .bundleVersion = "179",
        .gitCommitCount = 204,
        .gitCommit = "0123456789ab",
        .gitDirty = false,
        .builtAtIso = "2026-09-25T11:06:59.844Z",
        .buildSignature = "1.0.0+r179.0123456789ab",
        .targetArch = "x86_64",
    };
    EXPECT_EQ(build_info_json(info),
              R"({"marketingVersion":"1.0.0","bundleVersion":"179","gitCommitCount":204,)"
              R"("gitCommit":"0123456789ab","gitDirty":false,"builtAtIso":"2026-09-25T11:06:59.844Z",)"
              R"("buildSignature":"1.0.0+r179.0123456789ab","targetArch":"x86_64"})");
}

TEST(BuildInfo, EveryCallGivesAnEqualRecord) { EXPECT_EQ(current_build_info(), current_build_info()); }

}  // namespace
}  // namespace tovra::core
