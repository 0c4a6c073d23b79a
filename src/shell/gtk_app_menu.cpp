/*
 * Translates the application's menu description into GMenu models and actions on the
 * GtkApplication. replace_app_menu clears the previous actions, then builds each top-level submenu
 * through section_model and add_item, which call each other for nested menus. An activated item is
 * traced back from its action name to the application's id and handed to the menu handler. The
 * action names and ids live in the shell's Impl, so the next replacement knows what to remove.
 */
#include "shell/gtk_app_menu.h"

#include <gtk/gtk.h>

#include <format>
#include <string>
#include <vector>

#include "shell/gtk_shell_impl.h"

namespace tovra::shell {
namespace {

// Declared ahead because add_item needs it for submenus while it calls add_item itself.
GMenu* section_model(const std::vector<MenuItem>& items, GtkShell::Impl& impl, GActionMap* actions);

void add_item(GMenu* section, const MenuItem& item, GtkShell::Impl& impl, GActionMap* actions) {
    std::string action;
    // Menu entries refer to actions with the `app.` prefix, which stands for the application's
    // action map; inside the map the names carry no prefix.
    switch (item.kind) {
        case MenuItem::Kind::quit: action = "app.quit"; break;
        case MenuItem::Kind::minimize: action = "app.minimize"; break;
        case MenuItem::Kind::close_window: action = "app.close-window"; break;
        case MenuItem::Kind::submenu: {
            GMenu* inner = section_model(item.items, impl, actions);
            g_menu_append_submenu(section, item.text.c_str(), G_MENU_MODEL(inner));
            // The parent menu holds its own reference after the append, so the one from
            // section_model is dropped here.
            g_object_unref(inner);
            return;
        }
        // section_model handles separators before calling this function, so nothing has to be
        // added.
        case MenuItem::Kind::separator: return;
        case MenuItem::Kind::item: {
            // The count of names so far makes each one unique, also across nested submenus, since
            // all share the list: the first item is `menu-0`, the next `menu-1`. The name must
            // therefore be pushed before another item is built.
            const std::string name = std::format("menu-{}", impl.menu_actions.size());
            GSimpleAction* simple = g_simple_action_new(name.c_str(), nullptr);
            g_simple_action_set_enabled(simple, item.enabled);
            impl.menu_ids[name] = item.id;
            // The shell is passed as a bare pointer, so it must outlive the action. The id is
            // looked up at activation, and an unknown name or an unset handler does nothing.
            g_signal_connect(simple, "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
                                 auto* shell = static_cast<GtkShell::Impl*>(data);
                                 const auto id = shell->menu_ids.find(g_action_get_name(G_ACTION(self)));
                                 if (id != shell->menu_ids.end() && shell->handlers.menu_event)
                                     shell->handlers.menu_event(id->second);
                             }),
                             &impl);
            g_action_map_add_action(actions, G_ACTION(simple));
            g_object_unref(simple);
            impl.menu_actions.push_back(name);
            action = "app." + name;
            break;
        }
    }
    GMenuItem* entry = g_menu_item_new(item.text.c_str(), action.c_str());
    if (const std::string accel = gtk_accelerator(item.accelerator); !accel.empty()) {
        // The attribute belongs to the menu entry, while the call on the application below binds
        // the key to the action.
        g_menu_item_set_attribute(entry, "accel", "s", accel.c_str());
        const char* accels[] = {accel.c_str(), nullptr};
        gtk_application_set_accels_for_action(impl.application, action.c_str(), accels);
    }
    g_menu_append_item(section, entry);
    g_object_unref(entry);
}

// A menu whose separators start new sections, the way GTK draws them.
GMenu* section_model(const std::vector<MenuItem>& items, GtkShell::Impl& impl, GActionMap* actions) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::separator) {
            g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
            continue;
        }
        add_item(section, item, impl, actions);
    }
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
    return menu;
}

GtkWindow* active_window(GtkApplication* application) { return gtk_application_get_active_window(application); }

void add_standard_actions(GtkShell::Impl& impl) {
    GActionMap* actions = G_ACTION_MAP(impl.application);
    // These actions are not listed in `menu_actions` and survive a replacement, so finding `quit`
    // means all three were added earlier.
    if (g_action_map_lookup_action(actions, "quit")) return;
    const GActionEntry entries[] = {
        {"quit", +[](GSimpleAction*, GVariant*, gpointer app) { g_application_quit(G_APPLICATION(app)); }, nullptr,
         nullptr, nullptr, {}},
        {"minimize",
         +[](GSimpleAction*, GVariant*, gpointer app) {
             // With no active window the action has no effect.
             if (GtkWindow* window = active_window(GTK_APPLICATION(app))) gtk_window_iconify(window);
         },
         nullptr, nullptr, nullptr, {}},
        {"close-window",
         +[](GSimpleAction*, GVariant*, gpointer app) {
             if (GtkWindow* window = active_window(GTK_APPLICATION(app))) gtk_window_close(window);
         },
         nullptr, nullptr, nullptr, {}},
    };
    // The application is passed as user data, which is what the three callbacks receive as `app`.
    g_action_map_add_action_entries(actions, entries, G_N_ELEMENTS(entries), impl.application);
}

}  // namespace

void replace_app_menu(GtkShell::Impl& impl, const Menu& menu) {
    GActionMap* actions = G_ACTION_MAP(impl.application);
    // Has to run before the list is cleared, as the list is the only record of which actions came
    // from the old menu. Clearing it also restarts the numbering at `menu-0`.
    for (const std::string& name : impl.menu_actions) g_action_map_remove_action(actions, name.c_str());
    impl.menu_actions.clear();
    impl.menu_ids.clear();
    add_standard_actions(impl);
    // The menu bar model stays the same object, so windows that exist
    // already show the new entries.
    g_menu_remove_all(impl.menubar);
    for (const MenuItem& item : menu.items) {
        // The bar itself takes only submenus; any other kind at the top level is skipped.
        if (item.kind != MenuItem::Kind::submenu) continue;
        GMenu* inner = section_model(item.items, impl, actions);
        g_menu_append_submenu(impl.menubar, item.text.c_str(), G_MENU_MODEL(inner));
        g_object_unref(inner);
    }
}

}  // namespace tovra::shell
