#pragma once
// What the pages make through the tray, menu and image plug-ins, kept in
// the shell's resource table under the ids the pages hold. Main thread only.
//
// An object stays alive while an id or a user holds it (a tray showing a
// menu, a menu holding an item): closing a menu's id drops it and the items
// only it held. A tray a page made leaves the panel with its last id, while
// the configured tray belongs to the shell and stays.

#include <cstdint>
#include <expected>
#include <format>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/host.h"
#include "shell/plugins/resource_table.h"
#include "shell/tray_backend.h"

namespace tovra::shell {

struct MenuNode {
    enum class Kind { menu, submenu, item, check, separator };
    Kind kind = Kind::item;
    std::string id;
    std::string text;
    std::string accelerator;
    bool enabled = true;
    bool checked = false;
    std::vector<std::shared_ptr<MenuNode>> items;  // of a menu or submenu
};

struct PageTray {
    std::string id;
    TrayBackend* backend = nullptr;
    std::unique_ptr<TrayBackend> owned;  // null for the configured tray
    std::shared_ptr<MenuNode> menu;
    std::string window;  // who hears the clicks of its menu
};

using TrayResource = std::variant<std::shared_ptr<MenuNode>, std::shared_ptr<RgbaImage>, std::shared_ptr<PageTray>>;

// One id a page holds of a menu or item, an image or a tray.
class TrayHandle final : public Resource {
public:
    explicit TrayHandle(TrayResource object) : object_(std::move(object)) {}
    const TrayResource& object() const { return object_; }
    void close() override {
        std::visit([](auto& held) { held.reset(); }, object_);
    }

private:
    TrayResource object_;
};

// The event a window receives when an item of its tray's menu is clicked;
// the payload is the item's id.
inline constexpr std::string_view menu_click_event = "tovra://menu-event";

class TrayResources {
public:
    // The table the ids come from, the configured tray (may be null) and
    // how to make others (may be empty: then `new` fails).
    TrayResources(ResourceTable& table, TrayBackend* configured, TrayFactory factory);

    // A new id of the window for the object.
    ResourceId add(std::string_view owner, TrayResource resource);
    // The window's id of an object it holds already, else a new one.
    ResourceId id_for(std::string_view owner, const TrayResource& resource);
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> get(std::string_view owner, ResourceId rid) const {
        const auto resource = table_.get<Resource>(owner, rid);
        if (!resource) return std::unexpected(std::format("resource id {} not found", rid));
        const auto* handle = dynamic_cast<const TrayHandle*>(resource.get());
        const auto* object = handle ? std::get_if<std::shared_ptr<T>>(&handle->object()) : nullptr;
        if (!object) return std::unexpected(std::format("resource id {} is of another kind", rid));
        return *object;
    }

    std::shared_ptr<PageTray> tray(std::string_view id) const;
    std::expected<std::shared_ptr<PageTray>, std::string> make_tray(const std::string& id);
    void remove_tray(std::string_view id);

    // Shows a tray's menu (as it is now) on its indicator.
    std::expected<void, std::string> show_menu(PageTray& tray, Host& host);
    // After a menu changed: every tray shows its menu again.
    std::expected<void, std::string> refresh_menus(Host& host);

private:
    ResourceTable& table_;
    std::shared_ptr<PageTray> configured_;
    // The ids hold the trays the pages made; these go with the last.
    std::map<std::string, std::weak_ptr<PageTray>, std::less<>> trays_;
    TrayFactory factory_;
};

// The resource id the page names under `key`.
std::expected<ResourceId, std::string> rid_arg(const nlohmann::json& args, std::string_view key = "rid");

// A menu as the indicator shows it.
std::vector<TrayMenuEntry> menu_entries(const MenuNode& menu);

}  // namespace tovra::shell
