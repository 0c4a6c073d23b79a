#pragma once
// The tray icon, created when the application is built: the application
// icon with its tooltip and no menu (the interface attaches one later).

#include <memory>
#include <string>

#include "shell/app_config.h"

namespace tovra::shell {

class TrayIcon {
public:
    // Needs GTK started. The icon image is written to a private folder the
    // indicator reads it from.
    static std::unique_ptr<TrayIcon> create(const TrayConfig& config);
    ~TrayIcon();

    const std::string& id() const { return id_; }

private:
    TrayIcon() = default;
    std::string id_;
    std::string icon_folder_;
    void* indicator_ = nullptr;
};

}  // namespace tovra::shell
