/*
 * Builds menu trees as plain values, looks entries up by id and turns accelerator texts into GTK's
 * notation. The factories fill just the fields their kind of entry needs, and default_menu nests
 * them into a ready menu. Nothing here calls GTK: the results are data for whoever installs the
 * menu.
 */
#include "shell/menu.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace tovra::shell {

MenuItem MenuItem::item(std::string id, std::string text, bool enabled, std::string accelerator) {
    MenuItem entry;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.accelerator = std::move(accelerator);
    entry.enabled = enabled;
    return entry;
}

MenuItem MenuItem::separator() {
    MenuItem entry;
    entry.kind = Kind::separator;
    return entry;
}

MenuItem MenuItem::submenu(std::string id, std::string text, std::vector<MenuItem> items) {
    MenuItem entry;
    entry.kind = Kind::submenu;
    entry.id = std::move(id);
    entry.text = std::move(text);
    entry.items = std::move(items);
    return entry;
}

// Takes no id, so find() cannot return such an entry; its kind tells what it does.
MenuItem MenuItem::standard(Kind kind, std::string text, std::string accelerator) {
    MenuItem entry;
    entry.kind = kind;
    entry.text = std::move(text);
    entry.accelerator = std::move(accelerator);
    return entry;
}

namespace {

MenuItem* find_in(std::vector<MenuItem>& items, std::string_view id) {
    for (MenuItem& entry : items) {
        // Entries without an id are skipped, so searching for an empty id finds nothing. An entry
        // is tested before its children, and with duplicate ids the first in menu order wins.
        if (!entry.id.empty() && entry.id == id) return &entry;
        if (MenuItem* inner = find_in(entry.items, id)) return inner;
    }
    return nullptr;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        // std::tolower is undefined for negative values, which a plain char may hold, hence the
        // casts.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// The pointer leads into the menu's own vectors and is good only until one of them on its path is
// changed or destroyed.
MenuItem* Menu::find(std::string_view id) { return find_in(items, id); }

Menu default_menu(std::string_view product_name) {
    Menu menu;
    menu.items.push_back(MenuItem::submenu(
        "__app__", std::string(product_name),
        {MenuItem::standard(MenuItem::Kind::quit, "Quit " + std::string(product_name), "CmdOrCtrl+Q")}));
    menu.items.push_back(MenuItem::submenu(std::string(window_submenu_id), "Window",
                                           {MenuItem::standard(MenuItem::Kind::minimize, "Minimize", "CmdOrCtrl+M"),
                                            MenuItem::standard(MenuItem::Kind::close_window, "Close Window",
                                                               "CmdOrCtrl+W")}));
    return menu;
}

// Every part before the last must be a known modifier in any letter case, and the last is the key:
// "CmdOrCtrl+Q" gives "<Primary>q". An unknown modifier or an empty part gives an empty string for
// the whole text.
std::string gtk_accelerator(std::string_view accelerator) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> modifiers{{
        {"cmdorctrl", "<Primary>"},
        {"commandorcontrol", "<Primary>"},
        {"cmd", "<Primary>"},
        {"command", "<Primary>"},
        {"ctrl", "<Control>"},
        {"control", "<Control>"},
        {"shift", "<Shift>"},
        {"alt", "<Alt>"},
        {"option", "<Alt>"},
        {"altgr", "<Mod5>"},
        {"super", "<Super>"},
        {"meta", "<Super>"},
    }};
    std::string out;
    std::string key;
    std::size_t start = 0;
    // The bound includes size() so that a trailing plus is noticed: "Ctrl+" leaves start at 5, the
    // length, and the next round finds an empty part and gives up.
    while (start <= accelerator.size()) {
        const auto plus = accelerator.find('+', start);
        const std::string_view part =
            accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
        const bool last = plus == std::string_view::npos;
        if (part.empty()) return {};
        if (last) {
            // A single character is lowered, while a longer key name such as "F5" keeps its
            // spelling. The key is not checked against GTK's names here.
            if (part.size() == 1) {
                key = std::string(1, static_cast<char>(std::tolower(static_cast<unsigned char>(part[0]))));
            } else {
                key = std::string(part);
            }
            break;
        }
        const auto it = std::ranges::find_if(modifiers, [&](const auto& m) { return equals_ignoring_case(m.first, part); });
        if (it == modifiers.end()) return {};
        out += it->second;
        start = plus + 1;
    }
    if (key.empty()) return {};
    return out + key;
}

}  // namespace tovra::shell
