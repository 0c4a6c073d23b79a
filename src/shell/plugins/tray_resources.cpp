#include "shell/plugins/tray_resources.h"

#include <format>
#include <utility>

#include "support/json/writer.h"

namespace tovra::shell {
namespace {

MenuNode* find_item(MenuNode& menu, std::string_view id) {
    for (const auto& item : menu.items) {
        if (item->id == id && item->kind != MenuNode::Kind::submenu) return item.get();
        if (MenuNode* inner = find_item(*item, id)) return inner;
    }
    return nullptr;
}

}  // namespace

TrayResources::TrayResources(TrayBackend* configured, TrayFactory factory) : factory_(std::move(factory)) {
    if (configured) {
        auto tray = std::make_shared<PageTray>();
        tray->id = configured->id();
        tray->backend = configured;
        trays_.emplace(tray->id, std::move(tray));
    }
}

std::uint32_t TrayResources::add(TrayResource resource) {
    const std::uint32_t rid = next_++;
    table_.emplace(rid, std::move(resource));
    return rid;
}

std::uint32_t TrayResources::id_for(const TrayResource& resource) {
    for (const auto& [rid, held] : table_)
        if (held == resource) return rid;
    return add(resource);
}

bool TrayResources::close(std::uint32_t rid) {
    const auto it = table_.find(rid);
    if (it == table_.end()) return false;
    const TrayResource resource = std::move(it->second);
    table_.erase(it);
    // A tray the page made goes with its last id.
    if (const auto* tray = std::get_if<std::shared_ptr<PageTray>>(&resource); tray && (*tray)->owned) {
        bool still_held = false;
        for (const auto& [other, held] : table_) still_held = still_held || held == resource;
        if (!still_held) trays_.erase((*tray)->id);
    }
    return true;
}

std::shared_ptr<PageTray> TrayResources::tray(std::string_view id) const {
    const auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
}

std::expected<std::shared_ptr<PageTray>, std::string> TrayResources::make_tray(const std::string& id) {
    if (trays_.contains(id)) return std::unexpected(std::format("a tray with id \"{}\" already exists", id));
    if (!factory_) return std::unexpected(std::string("no tray can be made here"));
    auto backend = factory_(id);
    if (!backend) return std::unexpected(backend.error());
    auto tray = std::make_shared<PageTray>();
    tray->id = id;
    tray->owned = std::move(*backend);
    tray->backend = tray->owned.get();
    trays_.emplace(id, tray);
    return tray;
}

void TrayResources::remove_tray(std::string_view id) {
    const auto it = trays_.find(id);
    if (it == trays_.end()) return;
    // The configured tray is the shell's: it is only hidden. Ids the page
    // still holds name a removed tray.
    PageTray& tray = *it->second;
    if (!tray.owned && tray.backend) (void)tray.backend->set_visible(false);
    tray.owned.reset();
    tray.backend = nullptr;
    trays_.erase(it);
}

std::expected<void, std::string> TrayResources::show_menu(PageTray& tray, Host& host) {
    if (!tray.menu) return tray.backend->set_menu({}, {});
    std::weak_ptr<MenuNode> weak_menu = tray.menu;
    return tray.backend->set_menu(
        menu_entries(*tray.menu), [weak_menu, window = tray.window, &host](std::string_view item_id) {
            const auto menu = weak_menu.lock();
            if (!menu) return;
            // The indicator toggles a check item's mark itself.
            if (MenuNode* item = find_item(*menu, item_id); item && item->kind == MenuNode::Kind::check)
                item->checked = !item->checked;
            host.emit_to(window, menu_click_event, json::to_text(std::string(item_id)));
        });
}

std::expected<void, std::string> TrayResources::refresh_menus(Host& host) {
    for (const auto& [id, tray] : trays_)
        if (tray->menu && tray->backend)
            if (auto shown = show_menu(*tray, host); !shown) return shown;
    return {};
}

std::optional<std::uint64_t> whole_number(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value.get<std::uint64_t>();
    return std::nullopt;
}

std::expected<std::uint32_t, std::string> rid_arg(const nlohmann::json& args, std::string_view key) {
    const auto it = args.find(key);
    const auto rid = it == args.end() ? std::nullopt : whole_number(*it);
    if (!rid || *rid > UINT32_MAX) return std::unexpected(std::format("missing resource id `{}`", key));
    return static_cast<std::uint32_t>(*rid);
}

std::vector<TrayMenuEntry> menu_entries(const MenuNode& menu) {
    std::vector<TrayMenuEntry> entries;
    for (const auto& item : menu.items) {
        TrayMenuEntry entry{.kind = TrayMenuEntry::Kind::item,
                            .id = item->id,
                            .text = item->text,
                            .accelerator = item->accelerator,
                            .enabled = item->enabled,
                            .checked = item->checked,
                            .items = {}};
        switch (item->kind) {
            case MenuNode::Kind::check: entry.kind = TrayMenuEntry::Kind::check; break;
            case MenuNode::Kind::separator: entry.kind = TrayMenuEntry::Kind::separator; break;
            case MenuNode::Kind::menu:
            case MenuNode::Kind::submenu:
                entry.kind = TrayMenuEntry::Kind::submenu;
                entry.items = menu_entries(*item);
                break;
            case MenuNode::Kind::item: break;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace tovra::shell
