#pragma once
// The tray icon, created when the application is built: the application
// icon with its tooltip and no menu (the interface attaches one later).
// The pages drive it, and any tray they make, through TrayBackend.

#include <memory>
#include <string>

#include "shell/app_config.h"
#include "shell/tray_backend.h"

namespace tovra::shell {

class TrayIcon final : public TrayBackend {
public:
    // Needs GTK started. The icon image is written to a private folder the
    // indicator reads it from.
    static std::unique_ptr<TrayIcon> create(const TrayConfig& config);
    ~TrayIcon() override;
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    const std::string& id() const override { return id_; }
    Status set_icon(const RgbaImage& image) override;
    Status set_menu(const std::vector<TrayMenuEntry>& menu, OnActivate on_activate) override;
    Status set_title(std::string_view title) override;
    Status set_visible(bool visible) override;

private:
    TrayIcon() = default;
    std::string id_;
    std::string icon_folder_;
    std::string icon_name_;
    unsigned icon_serial_ = 0;
    void* indicator_ = nullptr;
    void* menu_ = nullptr;
    OnActivate on_activate_;
};

}  // namespace tovra::shell
