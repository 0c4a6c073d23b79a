#pragma once
// Folders for tests: each answers the path set for it, or "unknown path".

#include <map>

#include "platform/directories.h"

namespace tovra::platform {

class FakeDirectories final : public Directories {
public:
    std::expected<std::filesystem::path, std::string> resolve(BaseDirectory directory) const override {
        const auto it = folders.find(directory);
        if (it == folders.end()) return std::unexpected(std::string("unknown path"));
        return it->second;
    }

    std::map<BaseDirectory, std::filesystem::path> folders;
};

}  // namespace tovra::platform
