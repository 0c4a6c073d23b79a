/*
 * Calls the tray, menu, image and resources commands as a page would and checks what arrives at
 * recording backends instead of real indicators. Ids returned by one command are fed to the next;
 * menus, images and trays share one resource table, which is why an id can be passed between
 * plugins and refused when it is of the wrong kind. The configured tray belongs to the fixture and
 * exists from the start, while trays the page asks for come from the factory and report their end.
 */
#include "shell/plugins/tray_plugin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <format>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/child_processes.h"
#include "shell/app_icon.h"
#include "shell/plugin_calls.h"
#include "shell/plugins/image_plugin.h"
#include "shell/plugins/menu_plugin.h"
#include "shell/plugins/resources_plugin.h"
#include "recording_tray.h"

namespace tovra::shell {
namespace {

using Kind = TrayMenuEntry::Kind;

class TrayPluginTest : public ::testing::Test {
protected:
    TrayPluginTest() {
        resources = std::make_shared<TrayResources>(table, &configured, [this](const std::string& id) {
            auto tray = std::make_unique<RecordingTray>(id, &ended);
            // The raw pointer is noted before ownership moves to the caller. It is valid only as
            // long as the tray lives, so a test must not use it after closing that tray.
            made.push_back(tray.get());
            return std::expected<std::unique_ptr<TrayBackend>, std::string>(std::move(tray));
        });
        register_tray_plugin(page.plugins, resources);
        register_menu_plugin(page.plugins, resources);
        register_image_plugin(page.plugins, resources);
        register_resources_plugin(page.plugins, table);
    }

    // The configured tray's resource id, as the tray controller finds it.
    std::uint32_t tray_rid() { return page.value("plugin:tray|get_by_id", {{"id", "tovra-tray"}}).get<std::uint32_t>(); }

    ResourceTable table;
    // Initialised before the constructor body runs, so its address can be given to TrayResources
    // there.
    RecordingTray configured{"tovra-tray"};
    std::vector<RecordingTray*> made;
    // Each tray from the factory gets a pointer to this list and adds its id when it ends.
    std::vector<std::string> ended;
    std::shared_ptr<TrayResources> resources;
    PagePluginCalls page;
};

TEST_F(TrayPluginTest, TheControllersMenuReachesTheIndicator) {
    // Apart from the menu itself, nothing here names a kind, so the plugin derives it from the
    // fields: "item" gives the separator, "checked" a check item, "items" a submenu, and an entry
    // with just text and perhaps an accelerator a plain item.
    const auto menu = page.value("plugin:menu|new",
                                 {{"kind", "Menu"},
                                  {"options",
                                   {{"items",
                                     {{{"id", "title"}, {"text", "Tovra"}, {"enabled", false}},
                                      {{"item", "Separator"}},
                                      {{"id", "paste"}, {"text", "Auto-paste"}, {"checked", true}},
                                      {{"id", "open"}, {"text", "Open Tovra"}, {"accelerator", "CmdOrCtrl+O"}},
                                      {{"id", "more"}, {"text", "More"}, {"items", {{{"id", "quit"}, {"text", "Quit"}}}}}}}}}});
    ASSERT_TRUE(menu.is_array());
    const std::uint32_t tray = tray_rid();
    // A menu is passed as a pair of resource id and kind, here the first element of the creation
    // answer and "Menu".
    EXPECT_EQ(page.call("plugin:tray|set_menu", {{"rid", tray}, {"menu", {menu[0], "Menu"}}}), (Answer{true, "null"}));
    // The separator was given no id, so the one it received is read back from the recorded menu.
    // Entries that do not mention "enabled" are expected to be enabled; only the title turned it
    // off.
    const std::vector<TrayMenuEntry> expected{
        {Kind::item, "title", "Tovra", "", false, false, {}},
        {Kind::separator, configured.menu.at(1).id, "", "", true, false, {}},
        {Kind::check, "paste", "Auto-paste", "", true, true, {}},
        {Kind::item, "open", "Open Tovra", "CmdOrCtrl+O", true, false, {}},
        {Kind::submenu, "more", "More", "", true, false, {{Kind::item, "quit", "Quit", "", true, false, {}}}},
    };
    EXPECT_EQ(configured.menu, expected);

    // A click reaches the window that set the menu; a check item's mark
    // follows the indicator's.
    configured.on_activate("paste");
    configured.on_activate("open");
    // Each event reads as window, event name and the clicked item's id as JSON, hence the quotes.
    // Both go to "main", the window that made the calls.
    EXPECT_EQ(page.host.events(), (std::vector<std::string>{std::format("main {} \"paste\"", menu_click_event),
                                                            std::format("main {} \"open\"", menu_click_event)}));
    // Each listed item is a triple of resource id, kind and menu id. The ids at index 0 address
    // the items in the calls below, although the page never created them one by one.
    const auto items = page.value("plugin:menu|items", {{"rid", menu[0]}, {"kind", "Menu"}});
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[2][1], "Check");
    // The item started out checked, so a single click leaves it unchecked.
    EXPECT_EQ(page.value("plugin:menu|is_checked", {{"rid", items[2][0]}, {"kind", "Check"}}), false);

    // A change to an item is shown at once.
    EXPECT_TRUE(page.call("plugin:menu|set_text", {{"rid", items[0][0]}, {"kind", "MenuItem"}, {"text", "State: Ready"}}).ok);
    EXPECT_TRUE(page.call("plugin:menu|set_enabled", {{"rid", items[3][0]}, {"kind", "MenuItem"}, {"enabled", false}}).ok);
    // set_menu was not called again, so these values can only have arrived through the item
    // changes themselves.
    EXPECT_EQ(configured.menu.at(0).text, "State: Ready");
    EXPECT_FALSE(configured.menu.at(3).enabled);
    EXPECT_EQ(page.value("plugin:menu|text", {{"rid", items[0][0]}, {"kind", "MenuItem"}}), "State: Ready");
}

TEST_F(TrayPluginTest, MenusAreEditedInPlace) {
    // The empty object is spelled out because bare braces would become a JSON null.
    const auto menu = page.value("plugin:menu|new", {{"kind", "Menu"}, {"options", nlohmann::json::object()}});
    const auto a = page.value("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "a"}, {"text", "A"}}}});
    const auto b = page.value("plugin:menu|new", {{"kind", "MenuItem"}, {"options", {{"id", "b"}, {"text", "B"}}}});
    const auto c = page.value("plugin:menu|new", {{"kind", "Check"}, {"options", {{"id", "c"}, {"text", "C"}}}});
    const nlohmann::json rid = menu[0];
    EXPECT_TRUE(page.call("plugin:menu|append", {{"rid", rid}, {"kind", "Menu"}, {"items", {{a[0], "MenuItem"}}}}).ok);
    EXPECT_TRUE(page.call("plugin:menu|prepend", {{"rid", rid}, {"kind", "Menu"}, {"items", {{b[0], "MenuItem"}}}}).ok);
    // Positions count from zero: append gives a, prepend gives b, a, and inserting at 1 puts c
    // between them, giving b, c, a.
    EXPECT_TRUE(
        page.call("plugin:menu|insert", {{"rid", rid}, {"kind", "Menu"}, {"items", {{c[0], "Check"}}}, {"position", 1}}).ok);
    // Asks the plugin again on each call, so the order compared is the current one, and keeps only
    // the menu id from each triple.
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& item : page.value("plugin:menu|items", {{"rid", rid}, {"kind", "Menu"}})) out.push_back(item[2]);
        return out;
    };
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_EQ(page.value("plugin:menu|get", {{"rid", rid}, {"kind", "Menu"}, {"id", "c"}}),
              (nlohmann::json{c[0], "Check", "c"}));
    // Removing by position answers with the removed item's triple, so the page can still address
    // it afterwards.
    EXPECT_EQ(page.value("plugin:menu|remove_at", {{"rid", rid}, {"kind", "Menu"}, {"position", 0}}),
              (nlohmann::json{b[0], "MenuItem", "b"}));
    EXPECT_TRUE(page.call("plugin:menu|remove", {{"rid", rid}, {"kind", "Menu"}, {"item", {a[0], "MenuItem"}}}).ok);
    EXPECT_EQ(ids(), (std::vector<std::string>{"c"}));
    // An id that is not in the menu gives null, not an error. The item taken out keeps its
    // resource, and the refusals below go on using a[0].
    EXPECT_EQ(page.value("plugin:menu|get", {{"rid", rid}, {"kind", "Menu"}, {"id", "a"}}), nullptr);

    struct Case {
        const char* command;
        nlohmann::json args;
        // The error as JSON text, so the quotes around the message are part of the comparison.
        std::string error;
    };
    // The cases cover unavailable and unknown kinds, operations an item does not support, an id
    // that does not exist, an id of the wrong kind and a window without permission. The last one
    // relies on its place in the list.
    const std::vector<Case> refused{
        {"plugin:menu|new", {{"kind", "Predefined"}, {"options", {{"item", "Quit"}}}},
         R"("predefined menu item \"Quit\" is not available here")"},
        {"plugin:menu|new", {{"kind", "Window"}}, R"("unknown menu kind \"Window\"")"},
        {"plugin:menu|set_checked", {{"rid", a[0]}, {"kind", "MenuItem"}, {"checked", true}},
         R"("item \"a\" has no check mark")"},
        {"plugin:menu|append", {{"rid", a[0]}, {"kind", "MenuItem"}, {"items", nlohmann::json::array()}},
         R"("MenuItem \"a\" holds no items")"},
        {"plugin:menu|text", {{"rid", 999}, {"kind", "MenuItem"}}, R"("resource id 999 not found")"},
        {"plugin:tray|set_title", {{"rid", a[0]}, {"title", "x"}}, std::format(R"("resource id {} is of another kind")", a[0].get<int>())},
        {"plugin:menu|new", {{"kind", "Menu"}}, R"("Command plugin:menu|new not allowed by ACL")"},
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const Case& refusal = refused[i];
        // Only the final case is sent from "overlay"; the same command is accepted from "main"
        // elsewhere in this test. A new case must therefore be added before it, or the wrong one
        // would be sent from the overlay.
        const Answer answer = page.call(refusal.command, refusal.args, i + 1 == refused.size() ? "overlay" : "main");
        EXPECT_EQ(answer, (Answer{false, refusal.error})) << refusal.command;
    }
}

TEST_F(TrayPluginTest, IconsComeFromBundleFilesBytesOrPixels) {
    // The process id keeps test programs that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / std::format("tovra-tray-test-{}", ::getpid());
    std::filesystem::create_directories(folder / "recorder-state-icons");
    const auto path = folder / "recorder-state-icons" / "tovra_tray.png";
    const auto png = app_icon_png();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), file);
        // Closing flushes the buffered bytes, so the file is complete before a command opens it.
        std::fclose(file);
    }
    const std::uint32_t tray = tray_rid();
    EXPECT_EQ(page.call("plugin:tray|set_icon", {{"rid", tray}, {"icon", path.string()}}), (Answer{true, "null"}));
    ASSERT_TRUE(configured.icon.has_value());
    EXPECT_EQ(configured.icon->width, 32);
    // Four bytes a pixel: 32 x 32 x 4 = 4096.
    EXPECT_EQ(configured.icon->rgba.size(), 32u * 32u * 4u);

    // Image commands answer with a bare resource id, unlike menus and trays, whose answers are
    // arrays.
    const auto image = page.value("plugin:image|from_path", {{"path", path.string()}});
    EXPECT_EQ(page.value("plugin:image|size", {{"rid", image}}), (nlohmann::json{{"width", 32}, {"height", 32}}));
    EXPECT_EQ(page.value("plugin:image|rgba", {{"rid", image}}).size(), 32u * 32u * 4u);
    // The file's bytes travel as a JSON array of numbers. They are the same PNG as on disk, so
    // both routes have to give equal pixels.
    const auto from_bytes = page.value("plugin:image|from_bytes", {{"bytes", std::vector<int>(png.begin(), png.end())}});
    EXPECT_EQ(page.value("plugin:image|rgba", {{"rid", from_bytes}}), page.value("plugin:image|rgba", {{"rid", image}}));

    const std::vector<int> red{255, 0, 0, 255};
    const auto pixel = page.value("plugin:image|new", {{"rgba", red}, {"width", 1}, {"height", 1}});
    EXPECT_TRUE(page.call("plugin:tray|set_icon", {{"rid", tray}, {"icon", pixel}}).ok);
    // Raw pixels reach the tray unchanged and replace the icon set from the file earlier.
    EXPECT_EQ(configured.icon, (RgbaImage{1, 1, {255, 0, 0, 255}}));

    // The four bytes of one pixel do not fill a 2 x 1 image, which needs 2 x 1 x 4 = 8, so the
    // call is refused before an image exists.
    EXPECT_EQ(page.call("plugin:image|new", {{"rgba", red}, {"width", 2}, {"height", 1}}),
              (Answer{false, R"("expected 8 bytes of RGBA for 2 x 1 pixels")"}));
    EXPECT_FALSE(page.call("plugin:image|from_bytes", {{"bytes", {1, 2, 3}}}).ok);
    // The path leads to no file; the error has to name it, and the red pixel set above has to
    // survive.
    const Answer missing = page.call("plugin:tray|set_icon", {{"rid", tray}, {"icon", (folder / "none.png").string()}});
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.json.find("none.png"), std::string::npos) << missing.json;
    EXPECT_EQ(configured.icon, (RgbaImage{1, 1, {255, 0, 0, 255}})) << "a failed change keeps the icon";
    std::filesystem::remove_all(folder);
}

TEST_F(TrayPluginTest, PngIconsAreDecodedWithoutAHelperProcess) {
    const auto folder = std::filesystem::temp_directory_path() / std::format("tovra-tray-png-{}", ::getpid());
    std::filesystem::create_directories(folder);
    const auto path = folder / "icon.png";
    const auto png = app_icon_png();
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(png.data(), 1, png.size(), file);
        std::fclose(file);
    }
    // Children other tests of this program left running do not count.
    std::set<pid_t> before;
    // Taken before any decoding, so that a process in the second listing but not in this set must
    // have started in between.
    for (const auto& child : platform::running_children()) before.insert(child.pid);
    const auto image = page.value("plugin:image|from_path", {{"path", path.string()}});
    const auto bytes = page.value("plugin:image|from_bytes", {{"bytes", std::vector<int>(png.begin(), png.end())}});
    EXPECT_EQ(page.value("plugin:image|rgba", {{"rid", bytes}}), page.value("plugin:image|rgba", {{"rid", image}}));
    // Loading from a path, loading from bytes and setting the icon all happen before the second
    // listing, so a helper left running by any of them would show up there.
    EXPECT_TRUE(page.call("plugin:tray|set_icon", {{"rid", tray_rid()}, {"icon", image}}).ok);
    // The toolkit's loader would have left its sandboxed decoder running.
    for (const auto& child : platform::running_children())
        EXPECT_TRUE(before.contains(child.pid)) << "a helper process decoded the icon: " << child.name;
    std::filesystem::remove_all(folder);
}

TEST_F(TrayPluginTest, TraysByIdTitleVisibilityAndWhatAnIndicatorHasNot) {
    // An unknown id is a successful answer of null, so a page can ask whether a tray exists
    // without handling an error.
    EXPECT_EQ(page.call("plugin:tray|get_by_id", {{"id", "other"}}), (Answer{true, "null"}));
    const std::uint32_t tray = tray_rid();
    // Looking a tray up again returns the id it already has instead of adding another resource for
    // it.
    EXPECT_EQ(tray_rid(), tray) << "one id per tray";
    for (const auto& [command, args] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"set_title", {{"title", "Tovra"}}},
             {"set_visible", {{"visible", false}}},
             {"set_tooltip", {{"tooltip", "Tovra — Ready"}}},
             {"set_icon_as_template", {{"asTemplate", true}}},
             {"set_show_menu_on_left_click", {{"onLeft", true}}}}) {
        // The list's entries are const, so the arguments are copied before the tray's id is added.
        // Title and visibility are checked on the recording tray afterwards; the other three
        // commands only have to be accepted.
        nlohmann::json call_args = args;
        call_args["rid"] = tray;
        EXPECT_EQ(page.call("plugin:tray|" + command, call_args), (Answer{true, "null"})) << command;
    }
    EXPECT_EQ(configured.title, "Tovra");
    EXPECT_FALSE(configured.visible);

    // A tray of the page's own: made with its options, gone with its last id.
    const auto menu = page.value("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"id", "x"}, {"text", "X"}}}}}}});
    const auto made_tray =
        page.value("plugin:tray|new", {{"options", {{"id", "extra"}, {"title", "Extra"}, {"menu", {menu[0], "Menu"}}}}});
    EXPECT_EQ(made_tray[1], "extra");
    // Stops the test here if the factory was not called exactly once, because made[0] is
    // dereferenced next. The configured tray is not in this list, as the factory did not make it.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->title, "Extra");
    EXPECT_EQ(made[0]->menu.size(), 1u);
    // Ids are unique across configured and page-made trays, so a page cannot take over the
    // configured tray's id.
    EXPECT_EQ(page.call("plugin:tray|new", {{"options", {{"id", "tovra-tray"}}}}),
              (Answer{false, R"("a tray with id \"tovra-tray\" already exists")"}));
    // The page's tray ends together with its resource, which is how its id gets into the ended
    // list. From here on made[0] points to a destroyed object.
    EXPECT_EQ(page.call("plugin:resources|close", {{"rid", made_tray[0]}}), (Answer{true, "null"}));
    EXPECT_EQ(ended, std::vector<std::string>{"extra"});
    EXPECT_EQ(page.call("plugin:tray|get_by_id", {{"id", "extra"}}), (Answer{true, "null"}));
    // Closing the configured tray's id leaves the tray.
    EXPECT_EQ(page.call("plugin:resources|close", {{"rid", tray}}), (Answer{true, "null"}));
    // The fixture still owns this tray, so a lookup after the close finds it and answers with an
    // id again.
    EXPECT_TRUE(page.value("plugin:tray|get_by_id", {{"id", "tovra-tray"}}).is_number());
}

}  // namespace
}  // namespace tovra::shell
