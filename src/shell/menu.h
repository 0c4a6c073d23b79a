#pragma once
// The application menu as data: submenus of items and separators. The
// shell turns it into the real menu; the application edits it before it is
// installed. Items of a standard kind (quit, minimise, close window) act on
// their own; every other item reports its id to the menu-event handler.

#include <string>
#include <string_view>
#include <vector>

namespace tovra::shell {

struct MenuItem {
    enum class Kind { item, separator, submenu, quit, minimize, close_window };

    Kind kind = Kind::item;
    std::string id;
    std::string text;
    std::string accelerator;  // "CmdOrCtrl+Shift+0" form; empty for none
    bool enabled = true;
    std::vector<MenuItem> items;  // of a submenu

    static MenuItem item(std::string id, std::string text, bool enabled, std::string accelerator);
    static MenuItem separator();
    static MenuItem submenu(std::string id, std::string text, std::vector<MenuItem> items);
    static MenuItem standard(Kind kind, std::string text, std::string accelerator);
};

struct Menu {
    std::vector<MenuItem> items;

    // The entry with this id at any depth, or null.
    MenuItem* find(std::string_view id);
};

// The fixed id of the default menu's Window submenu.
inline constexpr std::string_view window_submenu_id = "__window__";

// The default application menu: the application submenu (Quit) and the
// Window submenu (Minimize, Close Window).
Menu default_menu(std::string_view product_name);

// An accelerator in the shell's notation ("CmdOrCtrl+Shift+0") in GTK's
// notation ("<Primary><Shift>0"); Command means Control on this platform.
// Empty when a part is not understood.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace tovra::shell
