/*
 * Checks locale_from_environment with tables of variables passed in through a lookup function, so
 * the process's own environment is not involved, and compares uname_os_info with what uname
 * reports on the running machine.
 */
#include "platform/linux/uname_os_info.h"

#include <sys/utsname.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tovra::platform {
namespace {

TEST(UnameOsInfoTest, LocaleComesFromTheFirstSetVariableAsATag) {
    using Variables = std::map<std::string, std::string>;
    // LC_ALL goes before LC_MESSAGES, and that before LANG. An empty LC_ALL counts as unset, so
    // LANG gives "en-GB"; "C" counts as set and ends the search without a locale. Codeset and
    // modifier are cut off: "de_DE.UTF-8@euro" becomes "de-DE".
    const struct {
        Variables variables;
        std::optional<std::string> locale;
    } cases[] = {
        {{}, std::nullopt},
        {{{"LANG", "en_US.UTF-8"}}, "en-US"},
        {{{"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
        {{{"LANG", "fr"}}, "fr"},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "sv_SE"}}, "sv-SE"},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_MESSAGES", "sv_SE"}, {"LC_ALL", "ja_JP.eucJP"}}, "ja-JP"},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_ALL", ""}}, "en-GB"},
        {{{"LANG", "en_GB.UTF-8"}, {"LC_ALL", "C"}}, std::nullopt},
        {{{"LANG", "C.UTF-8"}}, std::nullopt},
        {{{"LANG", "POSIX"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Returns null for a missing name, as getenv does. The pointer stays valid because the
        // table outlives the call.
        const auto locale = locale_from_environment([&](const char* name) -> const char* {
            const auto it = c.variables.find(name);
            return it == c.variables.end() ? nullptr : it->second.c_str();
        });
        EXPECT_EQ(locale, c.locale) << (c.variables.contains("LANG") ? c.variables.at("LANG") : "");
    }
}

TEST(UnameOsInfoTest, DescribesThisLinuxMachine) {
    struct utsname names{};
    ASSERT_EQ(::uname(&names), 0);
    const OsInfo info = uname_os_info();
    EXPECT_EQ(info.platform, "linux");
    EXPECT_EQ(info.os_type, "linux");
    EXPECT_EQ(info.family, "unix");
    EXPECT_EQ(info.arch, names.machine);
    EXPECT_EQ(info.version, names.release);
    EXPECT_EQ(info.exe_extension, "");
}

}  // namespace
}  // namespace tovra::platform
