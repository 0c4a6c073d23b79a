#pragma once
// Records the URIs it is asked to open; fails with a given message on
// request.

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace tovra::platform {

class FakeLauncher final : public Launcher {
public:
    std::expected<void, std::string> open_uri(const std::string& uri) override;

    void fail_with(std::optional<std::string> message);
    std::vector<std::string> opened() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> opened_;
    std::optional<std::string> failure_;
};

}  // namespace tovra::platform
