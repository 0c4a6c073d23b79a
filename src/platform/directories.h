#pragma once
// The user's and the application's folders by the numbers the pages use for
// them. Resolving a folder does not create it.

#include <expected>
#include <filesystem>
#include <string>

namespace tovra::platform {

enum class BaseDirectory : int {
    cache = 2,
    config = 3,
    data = 4,
    local_data = 5,
    document = 6,
    download = 7,
    // Files shipped beside the program: <prefix>/share/tovra for
    // <prefix>/bin/tovra, and the same shape in the build tree.
    resource = 11,
    app_config = 13,
    app_data = 14,
    app_local_data = 15,
    app_cache = 16,
    app_log = 17,
    home = 21,
};

class Directories {
public:
    virtual ~Directories() = default;
    virtual std::expected<std::filesystem::path, std::string> resolve(BaseDirectory directory) const = 0;
};

}  // namespace tovra::platform
