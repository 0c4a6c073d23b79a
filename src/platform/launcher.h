#pragma once
// Opening an address or a file in the desktop's default application for it.
// No program is ever named or run through a shell here.

#include <expected>
#include <string>

namespace tovra::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Any URI: https:, mailto:, file:... The caller decides what it admits.
    virtual std::expected<void, std::string> open_uri(const std::string& uri) = 0;
};

}  // namespace tovra::platform
