#pragma once
// What the pages may learn of the operating system: its names, version,
// processor architecture and the user's locale.

#include <optional>
#include <string>

namespace tovra::platform {

struct OsInfo {
    std::string platform;  // "linux"
    std::string version;
    std::string os_type;   // "linux"
    std::string family;    // "unix"
    std::string arch;      // "x86_64", "aarch64"
    std::string exe_extension;
    std::optional<std::string> locale;  // a BCP 47 tag such as "en-US"
};

}  // namespace tovra::platform
