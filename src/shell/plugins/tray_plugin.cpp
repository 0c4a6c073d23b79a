/*
 * Lets pages make tray indicators and change their icon, menu, title and visibility. `new` makes a
 * tray in the shared TrayResources, applies its options and then gives the calling window an id
 * for it. Later commands find the tray by that id through the common wrapper `command`, and use
 * the same setters as `new`. The setters report a Result, which `done` turns into the page's
 * answer.
 */
#include "shell/plugins/tray_plugin.h"

#include <format>
#include <string>
#include <utility>

#include "shell/plugins/image_plugin.h"

namespace tovra::shell {
namespace {

using Result = std::expected<void, std::string>;

Result set_icon(TrayResources& resources, PageTray& tray, const nlohmann::json& icon, PluginCall& call) {
    // No icon keeps the one shown: an indicator always shows one.
    if (icon.is_null()) return {};
    // The window's label goes along, as the icon is looked up on behalf of the calling page.
    auto image = image_from_arg(resources, call.window_label, icon);
    if (!image) return std::unexpected(image.error());
    return tray.backend->set_icon(*image);
}

// `menu` as [rid, kind], or null for none.
Result set_menu(TrayResources& resources, PageTray& tray, const nlohmann::json& menu, PluginCall& call) {
    std::shared_ptr<MenuNode> node;
    if (!menu.is_null()) {
        if (!menu.is_array() || menu.empty()) return std::unexpected(std::string("expected `menu` as [rid, kind]"));
        // rid_arg reads a member named `rid`, so the first element is wrapped: [7, "Menu"] is read
        // as {"rid": 7}. The kind is not looked at; get<MenuNode> settles whether the object is a
        // menu.
        auto rid = rid_arg(nlohmann::json{{"rid", menu[0]}});
        if (!rid) return std::unexpected(rid.error());
        auto found = resources.get<MenuNode>(call.window_label, *rid);
        if (!found) return std::unexpected(found.error());
        node = std::move(*found);
    }
    // Both fields are set before show_menu, which is handed the tray and not the node. A null
    // `menu` leaves the node null and so replaces an earlier menu. The window becomes that of the
    // latest caller.
    tray.menu = std::move(node);
    tray.window = std::string(call.window_label);
    return resources.show_menu(tray, call.host);
}

// Null, also from a missing argument, sets an empty title; other types than a string are refused.
Result set_title(PageTray& tray, const nlohmann::json& title) {
    if (!title.is_null() && !title.is_string()) return std::unexpected(std::string("expected `title` as a string"));
    return tray.backend->set_title(title.is_string() ? title.get<std::string>() : std::string());
}

// Success has no value to report, so the page gets null.
PluginResult done(Result result) {
    if (!result) return std::unexpected(result.error());
    return nullptr;
}

}  // namespace

// The handlers hold their own share of the resources, while the registry is used by reference just
// during this registration.
void register_tray_plugin(PluginRegistry& registry, std::shared_ptr<TrayResources> resources) {
    // The tray named by `rid`, while it exists.
    auto command = [&registry, resources](std::string name, auto body) {
        registry.add(std::format("plugin:tray|{}", name), [resources, body](PluginCall& call) -> PluginResult {
            auto rid = rid_arg(call.args);
            if (!rid) return std::unexpected(rid.error());
            auto tray = resources->get<PageTray>(call.window_label, *rid);
            if (!tray) return std::unexpected(tray.error());
            // A page can still hold the id of a tray whose backend is gone. The bodies use the
            // backend without a test of their own, so the check belongs here.
            if (!(*tray)->backend) return std::unexpected(std::format("tray \"{}\" was removed", (*tray)->id));
            return body(**tray, call);
        });
    };

    registry.add("plugin:tray|new", [resources](PluginCall& call) -> PluginResult {
        const nlohmann::json options = call.args.value("options", nlohmann::json::object());
        if (!options.is_object()) return std::unexpected(std::string("expected `options` as an object"));
        // Counts on across calls and windows, but just for trays without a string `id`: the first
        // becomes "tray-1", the next "tray-2", and a named one in between uses up no number.
        static std::uint64_t made = 0;
        const auto id_it = options.find("id");
        const std::string id =
            id_it != options.end() && id_it->is_string() ? id_it->get<std::string>() : std::format("tray-{}", ++made);
        auto tray = resources->make_tray(id);
        if (!tray) return std::unexpected(tray.error());
        // The steps stop at the first failure. Options left out are read as null: the icon stays
        // as it is, there is no menu, and the title is empty.
        Result applied = set_icon(*resources, **tray, options.value("icon", nlohmann::json()), call);
        if (applied) applied = set_menu(*resources, **tray, options.value("menu", nlohmann::json()), call);
        if (applied) applied = set_title(**tray, options.value("title", nlohmann::json()));
        if (!applied) {
            // The tray already exists under its id at this point, so it is taken back. It enters
            // the window's table last, so a failed `new` hands out no resource id.
            resources->remove_tray(id);
            return std::unexpected(applied.error());
        }
        const ResourceId rid = resources->add(call.window_label, *tray);
        return nlohmann::json::array({rid, id});
    });
    registry.add("plugin:tray|get_by_id", [resources](PluginCall& call) -> PluginResult {
        const auto id = call.args.find("id");
        if (id == call.args.end() || !id->is_string()) return std::unexpected(std::string("missing string argument `id`"));
        auto tray = resources->tray(id->get<std::string>());
        // An unknown id is an ordinary answer, null, and not an error.
        if (!tray) return nullptr;
        return resources->id_for(call.window_label, tray);
    });
    registry.add("plugin:tray|remove_by_id", [resources](PluginCall& call) -> PluginResult {
        const auto id = call.args.find("id");
        if (id == call.args.end() || !id->is_string()) return std::unexpected(std::string("missing string argument `id`"));
        resources->remove_tray(id->get<std::string>());
        return nullptr;
    });
    // A missing `icon` is read as null and succeeds without a change.
    command("set_icon", [resources](PageTray& tray, PluginCall& call) {
        return done(set_icon(*resources, tray, call.args.value("icon", nlohmann::json()), call));
    });
    // A missing `menu` acts like null and leaves the tray without one.
    command("set_menu", [resources](PageTray& tray, PluginCall& call) {
        return done(set_menu(*resources, tray, call.args.value("menu", nlohmann::json()), call));
    });
    command("set_title", [](PageTray& tray, PluginCall& call) {
        return done(set_title(tray, call.args.value("title", nlohmann::json())));
    });
    // Visibility has no default, unlike the other setters' arguments: a missing or non-boolean
    // value is an error.
    command("set_visible", [](PageTray& tray, PluginCall& call) -> PluginResult {
        const auto visible = call.args.find("visible");
        if (visible == call.args.end() || !visible->is_boolean())
            return std::unexpected(std::string("missing boolean argument `visible`"));
        return done(tray.backend->set_visible(visible->get<bool>()));
    });
    // What an indicator has not: accepted, no effect.
    for (const char* name : {"set_tooltip", "set_icon_as_template", "set_show_menu_on_left_click"})
        command(name, [](PageTray&, PluginCall&) -> PluginResult { return nullptr; });
}

}  // namespace tovra::shell
