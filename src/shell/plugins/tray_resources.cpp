/*
 * Gives pages ids for shared menus, images and trays, finds trays by name and puts menus on their
 * indicators. An id is a TrayHandle holding one shared object, while trays_ holds weak pointers
 * that keep nothing alive; configured_ keeps the shell's own tray. A menu reaches the panel as a
 * copy built by menu_entries, so later changes to its nodes show only after show_menu or
 * refresh_menus runs again. A click comes back as an item id, which is looked up in the live menu.
 */
#include "shell/plugins/tray_resources.h"

#include <format>
#include <utility>

#include "support/json/writer.h"

namespace tovra::shell {
namespace {

// Depth first, so the first of two equal ids wins. A submenu's own id is passed over but its items
// are searched: with "open" inside submenu "file", "open" is found and "file" is not.
MenuNode* find_item(MenuNode& menu, std::string_view id) {
    for (const auto& item : menu.items) {
        if (item->id == id && item->kind != MenuNode::Kind::submenu) return item.get();
        if (MenuNode* inner = find_item(*item, id)) return inner;
    }
    return nullptr;
}

}  // namespace

TrayResources::TrayResources(ResourceTable& table, TrayBackend* configured, TrayFactory factory)
    : table_(table), factory_(std::move(factory)) {
    if (configured) {
        configured_ = std::make_shared<PageTray>();
        configured_->id = configured->id();
        configured_->backend = configured;
        trays_.emplace(configured_->id, configured_);
    }
}

ResourceId TrayResources::add(std::string_view owner, TrayResource resource) {
    return table_.add(owner, std::make_shared<TrayHandle>(std::move(resource)));
}

ResourceId TrayResources::id_for(std::string_view owner, const TrayResource& resource) {
    // Handles match when they hold the same kind and the same pointer, not equal contents. A
    // closed handle holds null, so it no longer matches a live object.
    const auto held = table_.find_if(owner, [&resource](const Resource& entry) {
        const auto* handle = dynamic_cast<const TrayHandle*>(&entry);
        return handle && handle->object() == resource;
    });
    return held ? *held : add(owner, resource);
}

std::shared_ptr<PageTray> TrayResources::tray(std::string_view id) const {
    const auto it = trays_.find(id);
    // The entry of a page's tray can outlive the tray. The lock then gives null, the same answer
    // as for an unknown id.
    return it == trays_.end() ? nullptr : it->second.lock();
}

std::expected<std::shared_ptr<PageTray>, std::string> TrayResources::make_tray(const std::string& id) {
    if (tray(id)) return std::unexpected(std::format("a tray with id \"{}\" already exists", id));
    if (!factory_) return std::unexpected(std::string("no tray can be made here"));
    auto backend = factory_(id);
    if (!backend) return std::unexpected(backend.error());
    auto made = std::make_shared<PageTray>();
    made->id = id;
    made->owned = std::move(*backend);
    made->backend = made->owned.get();
    // Assigns rather than only inserts, because an expired entry under this id may still be in the
    // map and would block a plain insert.
    trays_.insert_or_assign(id, made);
    return made;
}

void TrayResources::remove_tray(std::string_view id) {
    const auto it = trays_.find(id);
    if (it == trays_.end()) return;
    // The configured tray is the shell's: it is only hidden. Ids the page
    // still holds name a removed tray.
    if (const auto removed = it->second.lock()) {
        if (!removed->owned && removed->backend) (void)removed->backend->set_visible(false);
        removed->owned.reset();
        // The pointer led into the tray just destroyed, or to the shell's. Null makes
        // refresh_menus skip a removed tray that a page still holds.
        removed->backend = nullptr;
    }
    if (configured_ && configured_->id == id) configured_.reset();
    trays_.erase(it);
}

std::expected<void, std::string> TrayResources::show_menu(PageTray& tray, Host& host) {
    if (!tray.menu) return tray.backend->set_menu({}, {});
    // Weak, so that the click handler does not keep a menu alive once its ids and trays have let
    // it go; a click arriving after that does nothing.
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
    // Stops at the first tray that fails and returns its error; the trays after it in id order
    // keep the menu they showed.
    for (const auto& [id, held] : trays_)
        if (const auto shown_tray = held.lock(); shown_tray && shown_tray->menu && shown_tray->backend)
            if (auto shown = show_menu(*shown_tray, host); !shown) return shown;
    return {};
}

std::expected<ResourceId, std::string> rid_arg(const nlohmann::json& args, std::string_view key) {
    const auto it = args.find(key);
    const auto rid = it == args.end() ? std::nullopt : resource_id(*it);
    if (!rid) return std::unexpected(std::format("missing resource id `{}`", key));
    return *rid;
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
