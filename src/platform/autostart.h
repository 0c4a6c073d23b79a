#pragma once
// Starting the application when the user logs in.

#include <expected>
#include <string>

namespace tovra::platform {

class Autostart {
public:
    virtual ~Autostart() = default;
    virtual std::expected<bool, std::string> is_enabled() = 0;
    virtual std::expected<void, std::string> enable() = 0;
    virtual std::expected<void, std::string> disable() = 0;
};

}  // namespace tovra::platform
