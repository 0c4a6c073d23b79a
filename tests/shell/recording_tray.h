#pragma once
// A tray that records what the plug-ins ask of it, and when it ends.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/tray_backend.h"

namespace tovra::shell {

class RecordingTray final : public TrayBackend {
public:
    // `ended`, when given, hears the tray's id as it is destroyed.
    explicit RecordingTray(std::string id, std::vector<std::string>* ended = nullptr)
        : id_(std::move(id)), ended_(ended) {}
    ~RecordingTray() override {
        if (ended_) ended_->push_back(id_);
    }
    const std::string& id() const override { return id_; }
    Status set_icon(const RgbaImage& image) override {
        icon = image;
        return {};
    }
    Status set_menu(const std::vector<TrayMenuEntry>& entries, OnActivate activate) override {
        menu = entries;
        on_activate = std::move(activate);
        return {};
    }
    Status set_title(std::string_view text) override {
        title = text;
        return {};
    }
    Status set_visible(bool on) override {
        visible = on;
        return {};
    }

    std::optional<RgbaImage> icon;
    std::vector<TrayMenuEntry> menu;
    OnActivate on_activate;
    std::string title;
    bool visible = true;

private:
    std::string id_;
    std::vector<std::string>* ended_;
};

}  // namespace tovra::shell
