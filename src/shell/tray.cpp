#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <format>

#include "core/logging/logging.h"
#include "shell/app_icon.h"
#include "support/app_paths.h"

namespace tovra::shell {
namespace {

constexpr std::string_view log_target = "tovra_lib::shell::tray";

}  // namespace

std::unique_ptr<TrayIcon> TrayIcon::create(const TrayConfig& config) {
    auto tray = std::unique_ptr<TrayIcon>(new TrayIcon());
    tray->id_ = std::string(config.id);
    // mkdtemp gives a folder only this user can enter, so nobody can swap
    // the image under the indicator.
    std::string folder = (temp_dir() / "tovra-tray-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        logging::log_warn(log_target, "[Tray] no folder for the tray icon");
        return tray;
    }
    tray->icon_folder_ = folder;
    const auto png = app_icon_png();
    const std::string icon_path = folder + "/tovra-tray.png";
    if (FILE* file = std::fopen(icon_path.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    AppIndicator* indicator =
        app_indicator_new(tray->id_.c_str(), "tovra-tray", APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_icon_theme_path(indicator, folder.c_str());
    app_indicator_set_icon_full(indicator, "tovra-tray", std::string(config.tooltip).c_str());
    app_indicator_set_title(indicator, std::string(config.tooltip).c_str());
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    tray->indicator_ = indicator;
    return tray;
}

TrayIcon::~TrayIcon() {
    if (indicator_) g_object_unref(static_cast<AppIndicator*>(indicator_));
    if (!icon_folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(icon_folder_, ignored);
    }
}

}  // namespace tovra::shell
