#pragma once
// The folders of the XDG base directories and of xdg-user-dirs
// ($XDG_CONFIG_HOME/user-dirs.dirs), the application's joined with its
// bundle identifier as the native side keeps them. Read from the
// environment on every call. The resource folder is found from the
// program's own path.

#include "platform/directories.h"

namespace tovra::platform {

class XdgDirectories final : public Directories {
public:
    std::expected<std::filesystem::path, std::string> resolve(BaseDirectory directory) const override;
};

}  // namespace tovra::platform
