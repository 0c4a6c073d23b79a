#pragma once
// The desktop's default application for a URI through GIO
// (g_app_info_launch_default_for_uri): the handler registered for the
// scheme or, for a file, its content type.

#include "platform/launcher.h"

namespace tovra::platform {

class GioLauncher final : public Launcher {
public:
    std::expected<void, std::string> open_uri(const std::string& uri) override;
};

}  // namespace tovra::platform
