#pragma once
// What the pages made through the tray, menu and image plug-ins, keyed by
// the resource ids they received. Main thread only.
//
// close() frees one id. An object stays alive while something still uses
// it (a menu attached to a tray, an item inside a menu); a tray a page made
// disappears when its last id is closed, while the configured tray belongs
// to the shell and stays.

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

// The event a window receives when an item of its tray's menu is clicked;
// the payload is the item's id.
inline constexpr std::string_view menu_click_event = "tovra://menu-event";

class TrayResources {
public:
    // The configured tray (may be null) and how to make others (may be
    // empty: then `new` fails).
    TrayResources(TrayBackend* configured, TrayFactory factory);

    std::uint32_t add(TrayResource resource);
    // The id of an object already in the table, else a new one.
    std::uint32_t id_for(const TrayResource& resource);
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> get(std::uint32_t rid) const {
        const auto it = table_.find(rid);
        if (it == table_.end()) return std::unexpected(std::format("resource id {} not found", rid));
        const auto* object = std::get_if<std::shared_ptr<T>>(&it->second);
        if (!object) return std::unexpected(std::format("resource id {} is of another kind", rid));
        return *object;
    }
    // False when the id is unknown.
    bool close(std::uint32_t rid);

    std::shared_ptr<PageTray> tray(std::string_view id) const;
    std::expected<std::shared_ptr<PageTray>, std::string> make_tray(const std::string& id);
    void remove_tray(std::string_view id);

    // Shows a tray's menu (as it is now) on its indicator.
    std::expected<void, std::string> show_menu(PageTray& tray, Host& host);
    // After a menu changed: every tray shows its menu again.
    std::expected<void, std::string> refresh_menus(Host& host);

private:
    std::map<std::uint32_t, TrayResource> table_;
    std::uint32_t next_ = 1;
    std::map<std::string, std::shared_ptr<PageTray>, std::less<>> trays_;
    TrayFactory factory_;
};

// A whole number from 0 up, however the JSON holds it.
std::optional<std::uint64_t> whole_number(const nlohmann::json& value);

// The resource id the page names under `key`.
std::expected<std::uint32_t, std::string> rid_arg(const nlohmann::json& args, std::string_view key = "rid");

// A menu as the indicator shows it.
std::vector<TrayMenuEntry> menu_entries(const MenuNode& menu);

}  // namespace tovra::shell
