/*
 * Fills the operating system record from uname, fixed Linux values and the locale variables; a
 * failed uname call leaves version and architecture empty and the rest in place.
 */
#include "platform/linux/uname_os_info.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>

namespace tovra::platform {

std::optional<std::string> locale_from_environment(const Environment& lookup) {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(variable);
        if (!value || !*value) continue;
        std::string name(value);
        name = name.substr(0, name.find_first_of(".@"));
        // Tested after the cut, so "C.UTF-8" counts as C too. Such a value ends the search: the
        // variables after it are not consulted.
        if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
        std::ranges::replace(name, '_', '-');
        return name;
    }
    return std::nullopt;
}

OsInfo uname_os_info() {
    struct utsname names{};
    const bool known = ::uname(&names) == 0;
    return {.platform = std::string(os_platform),
            .version = known ? names.release : "",
            .os_type = "linux",
            .family = "unix",
            .arch = known ? names.machine : "",
            .exe_extension = "",
            .locale = locale_from_environment([](const char* name) { return std::getenv(name); })};
}

}  // namespace tovra::platform
