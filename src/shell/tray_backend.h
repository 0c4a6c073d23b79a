#pragma once
// One tray icon as the pages drive it: an RGBA image, a menu of entries,
// a title and visibility. The AppIndicator tray implements it; tests use a
// recording fake. An indicator has no tooltip and no click of its own, so
// neither is here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tovra::shell {

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
    bool operator==(const RgbaImage&) const = default;
};

struct TrayMenuEntry {
    enum class Kind { item, check, separator, submenu };
    Kind kind = Kind::item;
    std::string id;
    std::string text;
    std::string accelerator;  // shell notation; shown beside the text
    bool enabled = true;
    bool checked = false;
    std::vector<TrayMenuEntry> items;  // of a submenu
    bool operator==(const TrayMenuEntry&) const = default;
};

class TrayBackend {
public:
    using Status = std::expected<void, std::string>;
    using OnActivate = std::function<void(std::string_view item_id)>;

    virtual ~TrayBackend() = default;
    virtual const std::string& id() const = 0;
    virtual Status set_icon(const RgbaImage& image) = 0;
    // Replaces the whole menu; an empty list removes it. on_activate hears
    // the id of a clicked item (main thread).
    virtual Status set_menu(const std::vector<TrayMenuEntry>& menu, OnActivate on_activate) = 0;
    virtual Status set_title(std::string_view title) = 0;
    virtual Status set_visible(bool visible) = 0;
};

// Makes another tray with this id.
using TrayFactory = std::function<std::expected<std::unique_ptr<TrayBackend>, std::string>(const std::string& id)>;

}  // namespace tovra::shell
