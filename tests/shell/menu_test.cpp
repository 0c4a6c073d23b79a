/*
 * Pins the translation of accelerator strings into GTK's form and the basic shape of the default
 * menu.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/menu.h"

namespace tovra::shell {
namespace {

TEST(Menu, AcceleratorsInGtkNotation) {
    // Letter keys come out in lower case while F5 keeps its case. A missing key, an unknown
    // modifier or an empty string gives an empty result.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"CmdOrCtrl+Shift+0", "<Primary><Shift>0"},
        {"CommandOrControl+Q", "<Primary>q"},
        {"Ctrl+Alt+F5", "<Control><Alt>F5"},
        {"Super+F5", "<Super>F5"},
        {"Shift+", ""},
        {"Hyper+K", ""},
        {"", ""},
    };
    for (const auto& [accelerator, gtk] : cases) EXPECT_EQ(gtk_accelerator(accelerator), gtk) << accelerator;
}

TEST(Menu, DefaultMenuHasAWindowSubmenu) {
    Menu menu = default_menu("Tovra");
    MenuItem* window = menu.find(window_submenu_id);
    // ASSERT ends the test here on null, before window is dereferenced below.
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->kind, MenuItem::Kind::submenu);
    EXPECT_EQ(window->text, "Window");
    EXPECT_EQ(menu.items.front().items.front().kind, MenuItem::Kind::quit);
    EXPECT_EQ(menu.find("absent"), nullptr);
}

}  // namespace
}  // namespace tovra::shell
