/*
 * Turns the JSON of the pages into trees of MenuNode and edits those trees in place. Creation goes
 * through Builder, which calls itself for nested lists, and the resulting root is added to the
 * resource table under the calling window. The other commands start from a resource id, go through
 * one shared wrapper that looks up the node, runs the command and then refreshes the menus, and so
 * need the node to exist first. Nodes are held by shared pointers, so an edit made through a
 * resource id reaches each menu that contains the node.
 */
#include "shell/plugins/menu_plugin.h"

#include <algorithm>
#include <format>
#include <string>
#include <utility>
#include <vector>

namespace tovra::shell {
namespace {

using Kind = MenuNode::Kind;
using NodeResult = std::expected<std::shared_ptr<MenuNode>, std::string>;

// The reverse of kind_from, except that an item made as "Icon" is reported as "MenuItem".
std::string_view kind_name(Kind kind) {
    switch (kind) {
        case Kind::menu: return "Menu";
        case Kind::submenu: return "Submenu";
        case Kind::check: return "Check";
        case Kind::separator: return "Predefined";
        case Kind::item: break;
    }
    return "MenuItem";
}

// A missing or non-string kind becomes an empty name, matches nothing and is refused with the
// value in the message, for example "unknown menu kind null".
std::expected<Kind, std::string> kind_from(const nlohmann::json& value) {
    const std::string name = value.is_string() ? value.get<std::string>() : std::string();
    if (name == "Menu") return Kind::menu;
    if (name == "Submenu") return Kind::submenu;
    if (name == "MenuItem" || name == "Icon") return Kind::item;
    if (name == "Check") return Kind::check;
    if (name == "Predefined") return Kind::separator;
    return std::unexpected(std::format("unknown menu kind {}", value.dump()));
}

// Lives for a single call: it borrows the table, the window label and the id counter, so it must
// not be kept after the handler returns.
struct Builder {
    TrayResources& resources;
    std::string_view owner;
    std::uint64_t& next_id;

    // Builds one node and, through items(), everything beneath it. A failure at any depth drops
    // the whole unfinished tree, though ids already drawn from the counter stay used.
    NodeResult make(Kind kind, const nlohmann::json& options) {
        if (!options.is_object()) return std::unexpected(std::string("menu options must be an object"));
        auto node = std::make_shared<MenuNode>();
        node->kind = kind;
        const auto id = options.find("id");
        // The counter advances only when the page gave no string id; with the counter at 4 such a
        // node gets "4" and the next one "5".
        node->id = id != options.end() && id->is_string() ? id->get<std::string>() : std::format("{}", next_id++);
        node->text = options.value("text", std::string());
        node->enabled = options.value("enabled", true);
        node->checked = options.value("checked", false);
        if (const auto accelerator = options.find("accelerator"); accelerator != options.end() && accelerator->is_string())
            node->accelerator = accelerator->get<std::string>();
        // Of the predefined items only "Separator" exists here; a missing `item` is refused too
        // and shown as null in the message.
        if (kind == Kind::separator) {
            const auto item = options.find("item");
            if (item == options.end() || *item != "Separator")
                return std::unexpected(std::format("predefined menu item {} is not available here",
                                                   item == options.end() ? "null" : item->dump()));
        }
        if (const auto items = options.find("items"); items != options.end()) {
            auto children = this->items(*items);
            if (!children) return std::unexpected(children.error());
            node->items = std::move(*children);
        }
        return node;
    }

    // One entry of an `items` list: an existing item as [rid, kind], or the
    // options of a new one, whose kind follows from its fields.
    NodeResult item(const nlohmann::json& entry) {
        // Only the first element of the pair is read, since the node found knows its own kind. The
        // node is shared, not copied: placing it in two menus makes later changes appear in both.
        // An empty array falls through to the error below.
        if (entry.is_array() && !entry.empty()) {
            auto rid = rid_arg(nlohmann::json{{"rid", entry[0]}});
            if (!rid) return std::unexpected(std::string("expected an item as [rid, kind]"));
            return resources.get<MenuNode>(owner, *rid);
        }
        if (!entry.is_object()) return std::unexpected(std::string("expected an item as [rid, kind] or its options"));
        // The presence of a field decides, not its value, and the order matters: {"checked":
        // false} gives a check item, while an entry with both `items` and `checked` becomes a
        // submenu.
        const Kind kind = entry.contains("items")     ? Kind::submenu
                          : entry.contains("item")    ? Kind::separator
                          : entry.contains("checked") ? Kind::check
                                                      : Kind::item;
        // No id of its own until the page asks for one: it goes with the
        // menu unless the page holds it.
        return make(kind, entry);
    }

    // All or nothing: the first bad entry fails the list, so callers never attach half of it. A
    // top-level menu is refused here because only submenus and items may be nested.
    std::expected<std::vector<std::shared_ptr<MenuNode>>, std::string> items(const nlohmann::json& list) {
        if (!list.is_array()) return std::unexpected(std::string("expected `items` as a list"));
        std::vector<std::shared_ptr<MenuNode>> nodes;
        for (const auto& entry : list) {
            auto node = item(entry);
            if (!node) return std::unexpected(node.error());
            if ((*node)->kind == Kind::menu) return std::unexpected(std::string("a menu cannot be an item"));
            nodes.push_back(std::move(*node));
        }
        return nodes;
    }
};

// The form in which the pages receive an item, for example [7, "Check", "mute"]; the first element
// can be sent back as `rid` in a later command.
nlohmann::json describe(TrayResources& resources, std::string_view owner, const std::shared_ptr<MenuNode>& node) {
    return nlohmann::json::array({resources.id_for(owner, node), kind_name(node->kind), node->id});
}

}  // namespace

// The id counter is shared by all handlers registered here, so ids it generates do not repeat
// between windows or between creation and insertion.
void register_menu_plugin(PluginRegistry& registry, std::shared_ptr<TrayResources> resources) {
    auto next_id = std::make_shared<std::uint64_t>(1);
    // The menu or item named by `rid`; after a change every tray shows its
    // menu again.
    auto command = [&registry, resources](std::string name, auto body) {
        // The node is looked up under the calling window's label. When the body fails, the refresh
        // is skipped; when the refresh fails, the caller gets that error although the change to
        // the node remains. Commands that only read pass through the same refresh.
        registry.add(std::format("plugin:menu|{}", name), [resources, body](PluginCall& call) -> PluginResult {
            auto rid = rid_arg(call.args);
            if (!rid) return std::unexpected(rid.error());
            auto node = resources->get<MenuNode>(call.window_label, *rid);
            if (!node) return std::unexpected(node.error());
            PluginResult result = body(**node, call);
            if (!result) return result;
            if (auto shown = resources->refresh_menus(call.host); !shown) return std::unexpected(shown.error());
            return result;
        });
    };
    // Guards the commands that work on a list of children; a plain item, check item or separator
    // gets an error instead.
    auto container = [](MenuNode& node) -> std::expected<void, std::string> {
        if (node.kind != Kind::menu && node.kind != Kind::submenu)
            return std::unexpected(std::format("{} \"{}\" holds no items", kind_name(node.kind), node.id));
        return {};
    };
    // A lone object is wrapped into a list of one. A lone existing item must still be nested, as
    // [[5, "Submenu"]], because [5, "Submenu"] would be read as two entries and refused.
    auto insert_at = [resources, next_id, container](MenuNode& node, PluginCall& call, const nlohmann::json& items,
                                                      std::size_t position) -> PluginResult {
        if (auto held = container(node); !held) return std::unexpected(held.error());
        Builder builder{*resources, call.window_label, *next_id};
        auto nodes = builder.items(items.is_array() ? items : nlohmann::json::array({items}));
        if (!nodes) return std::unexpected(nodes.error());
        // Clamping keeps the iterator within the list: position 10 in a menu of three becomes 3,
        // which appends. All nodes are built by now, so a bad entry leaves the menu unchanged.
        position = std::min(position, node.items.size());
        node.items.insert(node.items.begin() + static_cast<std::ptrdiff_t>(position), nodes->begin(), nodes->end());
        return nullptr;
    };

    // Registered without the wrapper, since there is no resource id to look up yet. Answers [rid,
    // id]; absent options count as an empty object, which gives an enabled item without text.
    registry.add("plugin:menu|new", [resources, next_id](PluginCall& call) -> PluginResult {
        auto kind = kind_from(call.args.value("kind", nlohmann::json()));
        if (!kind) return std::unexpected(kind.error());
        Builder builder{*resources, call.window_label, *next_id};
        auto node = builder.make(*kind, call.args.value("options", nlohmann::json::object()));
        if (!node) return std::unexpected(node.error());
        return nlohmann::json::array({resources->add(call.window_label, *node), (*node)->id});
    });
    // Without `items` the list is empty and the menu stays as it is.
    command("append", [insert_at](MenuNode& node, PluginCall& call) {
        return insert_at(node, call, call.args.value("items", nlohmann::json::array()), node.items.size());
    });
    // The given order is kept: prepending A and B to a menu holding C gives A, B, C.
    command("prepend", [insert_at](MenuNode& node, PluginCall& call) {
        return insert_at(node, call, call.args.value("items", nlohmann::json::array()), 0);
    });
    command("insert", [insert_at](MenuNode& node, PluginCall& call) -> PluginResult {
        const auto position = whole_number(call.args.value("position", nlohmann::json()));
        if (!position) return std::unexpected(std::string("missing argument `position`"));
        return insert_at(node, call, call.args.value("items", nlohmann::json::array()), *position);
    });
    // Takes the item out of this menu's own list only; the item's resource is not touched, so the
    // page can insert it again.
    command("remove", [resources, container](MenuNode& node, PluginCall& call) -> PluginResult {
        if (auto held = container(node); !held) return std::unexpected(held.error());
        const auto item = call.args.find("item");
        if (item == call.args.end() || !item->is_array() || item->empty())
            return std::unexpected(std::string("expected `item` as [rid, kind]"));
        auto rid = rid_arg(nlohmann::json{{"rid", (*item)[0]}});
        if (!rid) return std::unexpected(rid.error());
        auto removed = resources->get<MenuNode>(call.window_label, *rid);
        if (!removed) return std::unexpected(removed.error());
        // Compares pointers, not id texts, so another item with the same id is not mistaken for
        // this one. If the node is listed twice, only its first place is cleared.
        const auto it = std::ranges::find(node.items, *removed);
        if (it == node.items.end()) return std::unexpected(std::format("item \"{}\" is not in this menu", (*removed)->id));
        node.items.erase(it);
        return nullptr;
    });
    command("remove_at", [resources, container](MenuNode& node, PluginCall& call) -> PluginResult {
        if (auto held = container(node); !held) return std::unexpected(held.error());
        const auto position = whole_number(call.args.value("position", nlohmann::json()));
        if (!position) return std::unexpected(std::string("missing argument `position`"));
        // A position past the end answers null rather than an error, for example 2 in a menu of
        // two.
        if (*position >= node.items.size()) return nullptr;
        const auto it = node.items.begin() + static_cast<std::ptrdiff_t>(*position);
        // Described before the erase, which invalidates the iterator and may drop the last
        // reference to the node.
        nlohmann::json removed = describe(*resources, call.window_label, *it);
        node.items.erase(it);
        return removed;
    });
    command("items", [resources, container](MenuNode& node, PluginCall& call) -> PluginResult {
        if (auto held = container(node); !held) return std::unexpected(held.error());
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : node.items) list.push_back(describe(*resources, call.window_label, item));
        return list;
    });
    // Looks at direct children only, not inside submenus. With duplicate ids the first match wins,
    // and no match answers null.
    command("get", [resources, container](MenuNode& node, PluginCall& call) -> PluginResult {
        if (auto held = container(node); !held) return std::unexpected(held.error());
        const std::string id = call.args.value("id", std::string());
        for (const auto& item : node.items)
            if (item->id == id) return describe(*resources, call.window_label, item);
        return nullptr;
    });
    command("text", [](MenuNode& node, PluginCall&) -> PluginResult { return node.text; });
    command("set_text", [](MenuNode& node, PluginCall& call) -> PluginResult {
        const auto text = call.args.find("text");
        if (text == call.args.end() || !text->is_string()) return std::unexpected(std::string("missing string argument `text`"));
        node.text = text->get<std::string>();
        return nullptr;
    });
    command("is_enabled", [](MenuNode& node, PluginCall&) -> PluginResult { return node.enabled; });
    // Changes this node's flag alone; the children of a submenu keep their own.
    command("set_enabled", [](MenuNode& node, PluginCall& call) -> PluginResult {
        const auto enabled = call.args.find("enabled");
        if (enabled == call.args.end() || !enabled->is_boolean())
            return std::unexpected(std::string("missing boolean argument `enabled`"));
        node.enabled = enabled->get<bool>();
        return nullptr;
    });
    // Null or a missing argument clears the accelerator; any other value that is not a string is
    // refused and leaves the old one in place.
    command("set_accelerator", [](MenuNode& node, PluginCall& call) -> PluginResult {
        const auto accelerator = call.args.find("accelerator");
        if (accelerator != call.args.end() && !accelerator->is_string() && !accelerator->is_null())
            return std::unexpected(std::string("expected `accelerator` as a string or null"));
        node.accelerator = accelerator != call.args.end() && accelerator->is_string() ? accelerator->get<std::string>() : "";
        return nullptr;
    });
    command("is_checked", [](MenuNode& node, PluginCall&) -> PluginResult {
        if (node.kind != Kind::check) return std::unexpected(std::format("item \"{}\" has no check mark", node.id));
        return node.checked;
    });
    // Sets this item only: other check items in the same menu are not unchecked.
    command("set_checked", [](MenuNode& node, PluginCall& call) -> PluginResult {
        if (node.kind != Kind::check) return std::unexpected(std::format("item \"{}\" has no check mark", node.id));
        const auto checked = call.args.find("checked");
        if (checked == call.args.end() || !checked->is_boolean())
            return std::unexpected(std::string("missing boolean argument `checked`"));
        node.checked = checked->get<bool>();
        return nullptr;
    });
}

}  // namespace tovra::shell
