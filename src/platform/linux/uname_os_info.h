#pragma once
// The operating system as uname(2) and the locale variables describe it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os_info.h"

namespace tovra::platform {

// The platform name this build runs on, also handed to each page with its
// window label.
inline constexpr std::string_view os_platform = "linux";

OsInfo uname_os_info();

// The locale of messages as a BCP 47 tag, from LC_ALL, LC_MESSAGES and LANG
// in that order ("de_DE.UTF-8@euro" gives "de-DE"); nothing for the C and
// POSIX locales or when none is set.
using Environment = std::function<const char*(const char*)>;
std::optional<std::string> locale_from_environment(const Environment& lookup);

}  // namespace tovra::platform
