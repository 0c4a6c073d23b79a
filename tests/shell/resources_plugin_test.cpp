/*
 * Checks who may use and free the objects that pages hold by number. The first fixture puts simple
 * recording resources straight into a ResourceTable; the second creates real trays, menus, images
 * and files through their own plug-ins, all sharing one table. Objects are then closed by command,
 * by window or all together, and the tests look for outside signs that they are gone: destroyed
 * trays, expired pointers and closed descriptors. Calls go directly to the handlers, so a refusal
 * here comes from the table's ownership check and not from the capability table.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/image_plugin.h"
#include "shell/plugins/menu_plugin.h"
#include "shell/plugins/resources_plugin.h"
#include "shell/plugins/tray_plugin.h"
#include "shell/plugin_test_support.h"
#include "recording_tray.h"

namespace tovra::shell {
namespace {

// Writes its name to a shared list when closed, so a test sees which objects were closed, in what
// order and how often.
class Recorded final : public Resource {
public:
    Recorded(std::string name, std::vector<std::string>& closed) : name_(std::move(name)), closed_(closed) {}
    void close() override { closed_.push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>& closed_;
};

// A second resource type, needed only to ask for a live id under the wrong type.
class Other final : public Resource {
public:
    void close() override {}
};

class ResourcesPluginTest : public ::testing::Test {
protected:
    ResourcesPluginTest() { register_resources_plugin(harness.plugins, table); }

    // Adds directly to the table, with the owner chosen by the test, because no page command is
    // needed to make a Recorded.
    ResourceId add(const std::string& owner, const std::string& name) {
        return table.add(owner, std::make_shared<Recorded>(name, closed));
    }

    testing::PluginHarness harness;
    ResourceTable table;
    std::vector<std::string> closed;
};

TEST_F(ResourcesPluginTest, CloseFreesTheCallersObjectOnce) {
    const ResourceId tray = add("main", "tray");
    const ResourceId menu = add("main", "menu");
    EXPECT_NE(tray, menu);
    EXPECT_EQ(harness.call("plugin:resources|close", {{"rid", menu}}), PluginResult(nullptr));
    EXPECT_EQ(closed, std::vector<std::string>{"menu"});
    EXPECT_EQ(table.size(), 1u);
    // Closed already: the id no longer names anything.
    EXPECT_EQ(harness.call("plugin:resources|close", {{"rid", menu}}),
              PluginResult(std::unexpected(invalid_resource_id(menu))));
    // Still one entry: the refused second call did not reach the object again.
    EXPECT_EQ(closed, std::vector<std::string>{"menu"});
}

TEST_F(ResourcesPluginTest, AnotherWindowsObjectIsNeitherSeenNorClosed) {
    const ResourceId tray = add("main", "tray");
    EXPECT_EQ(harness.call("plugin:resources|close", {{"rid", tray}}, "overlay"),
              PluginResult(std::unexpected(invalid_resource_id(tray))));
    // The lookup takes the window as well as the id, and a foreign id gives null just as an
    // unknown one would.
    EXPECT_EQ(table.get<Recorded>("overlay", tray), nullptr);
    EXPECT_NE(table.get<Recorded>("main", tray), nullptr);
    // Of another type: not handed out as this one.
    EXPECT_EQ(table.get<Other>("main", tray), nullptr);
    EXPECT_TRUE(closed.empty());
}

TEST_F(ResourcesPluginTest, MalformedIdsAreRefused) {
    // Absent, negative, text, fractional and too large ids all share one message. It differs from
    // the invalid id message, which is for a well-formed number that names nothing the caller
    // owns.
    for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"rid", -1}},
                                       nlohmann::json{{"rid", "1"}}, nlohmann::json{{"rid", 1.5}},
                                       nlohmann::json{{"rid", 1ull << 40}}})
        EXPECT_EQ(harness.call("plugin:resources|close", args),
                  PluginResult(std::unexpected(std::string("missing resource id argument `rid`"))))
            << args.dump();
}

TEST_F(ResourcesPluginTest, ClosingAWindowsObjectsLeavesTheOthers) {
    add("main", "tray");
    add("overlay", "image");
    add("main", "menu");
    table.close_all("main");
    // The window's objects are closed in the order they were added, and the overlay's image
    // between them is passed over.
    EXPECT_EQ(closed, (std::vector<std::string>{"tray", "menu"}));
    EXPECT_EQ(table.size(), 1u);
}

// Every kind a page creates, through its own plug-in, in one table: trays
// on recording backends, menus and images, real files. Windows call past
// the capability table, which keeps most of these from the overlay.
class PageResourcesTest : public ::testing::Test {
protected:
    PageResourcesTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tovra-resources-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so the string must be writable, and it holds
        // the real folder name afterwards.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        // descriptors_of compares this path with link targets under /proc, which are already
        // resolved. If the temporary folder were reached through a symlink, an unresolved path
        // would never match.
        folder = std::filesystem::canonical(pattern);
        std::ofstream(folder / "lines.txt") << "one\ntwo\n";
        // Trays that pages create come from this factory and report their end to `ended`. The
        // configured tray is passed in separately and has no such list, so it never shows up
        // there.
        trays = std::make_shared<TrayResources>(table, &configured, [this](const std::string& id) {
            return std::expected<std::unique_ptr<TrayBackend>, std::string>(std::make_unique<RecordingTray>(id, &ended));
        });
        register_tray_plugin(page.plugins, trays);
        register_menu_plugin(page.plugins, trays);
        register_image_plugin(page.plugins, trays);
        register_fs_plugin(page.plugins,
                           PathScope([this] { return std::vector<ScopeRoot>{{folder, true}}; }), table);
        register_resources_plugin(page.plugins, table);
    }
    // This body runs before the members are destroyed, so a file may still be open here; Linux
    // allows removing it all the same.
    ~PageResourcesTest() override { std::filesystem::remove_all(folder); }

    // Runs a creating command and returns the new id, which may be the whole answer or the first
    // element of an array. A refused command fails the test and gives 0.
    ResourceId made(const std::string& command, const nlohmann::json& args, const std::string& window = "main") {
        const PluginResult answer = page.call(command, args, window);
        EXPECT_TRUE(answer.has_value()) << command << ": " << answer.error_or("");
        if (!answer) return 0;
        return (answer->is_array() ? (*answer)[0] : *answer).get<ResourceId>();
    }
    PluginResult close(ResourceId rid, const std::string& window = "main") {
        return page.call("plugin:resources|close", {{"rid", rid}}, window);
    }
    // How many of this process's descriptors have the file open.
    static std::size_t descriptors_of(const std::filesystem::path& file) {
        std::size_t open = 0;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            // A descriptor can vanish between listing and reading. The error is then swallowed and
            // the empty path matches no file, so it counts as 0.
            open += std::filesystem::read_symlink(fd.path(), error) == file;
        }
        return open;
    }

    std::filesystem::path folder;
    ResourceTable table;
    // Stands for the tray the shell owns itself. Pages can look it up by id, but closing their ids
    // must not end it.
    RecordingTray configured{"tovra-tray"};
    std::vector<std::string> ended;
    std::shared_ptr<TrayResources> trays;
    testing::PluginHarness page;
};

TEST_F(PageResourcesTest, CloseFreesEveryKindOnlyForItsWindow) {
    struct Kind {
        std::string name;
        std::function<ResourceId()> make;
        // A command on the object that works while it lives.
        std::function<PluginResult(ResourceId)> use;
        // Whether the object still holds what it took.
        std::function<std::function<bool()>(ResourceId)> alive;
    };
    const auto file = folder / "log.txt";
    const auto lines = folder / "lines.txt";
    const auto held_image = [&](ResourceId rid) -> std::function<bool()> {
        // Only a weak pointer is kept, since a shared one would hold the image alive and the check
        // after the close would fail.
        std::weak_ptr<RgbaImage> image = trays->get<RgbaImage>("main", rid).value();
        return [image] { return !image.expired(); };
    };
    const auto held_menu = [&](ResourceId rid) -> std::function<bool()> {
        // The items it made go with it.
        const auto node = trays->get<MenuNode>("main", rid).value();
        // `node` is a shared pointer but goes away when this function returns, so the probe itself
        // holds neither the menu nor its item.
        std::weak_ptr<MenuNode> menu = node, item = node->items.at(0);
        return [menu, item] { return !menu.expired() || !item.expired(); };
    };
    // The tray's probe is simply that `ended` is empty. That works because it is the only tray
    // made here; a second one would need a probe that looks for its own id.
    const std::vector<Kind> kinds{
        {"page tray", [&] { return made("plugin:tray|new", {{"options", {{"id", "extra"}}}}); },
         [&](ResourceId rid) { return page.call("plugin:tray|set_title", {{"rid", rid}, {"title", "T"}}); },
         [&](ResourceId) { return [&] { return ended.empty(); }; }},
        {"menu",
         [&] {
             return made("plugin:menu|new",
                         {{"kind", "Menu"}, {"options", {{"items", {{{"id", "a"}, {"text", "A"}}}}}}});
         },
         [&](ResourceId rid) { return page.call("plugin:menu|text", {{"rid", rid}, {"kind", "Menu"}}); }, held_menu},
        {"image", [&] { return made("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}); },
         [&](ResourceId rid) { return page.call("plugin:image|size", {{"rid", rid}}); }, held_image},
        {"file", [&] { return made("plugin:fs|create", {{"path", file.string()}}); },
         [&](ResourceId rid) { return page.call("plugin:fs|write", {{"rid", rid}, {"data", "x"}}); },
         [&](ResourceId) { return [&] { return descriptors_of(file) == 1; }; }},
        {"line reader", [&] { return made("plugin:fs|read_text_file_lines", {{"path", lines.string()}}); },
         [&](ResourceId rid) { return page.call("plugin:fs|read_text_file_lines_next", {{"rid", rid}}); },
         [&](ResourceId) { return [&] { return descriptors_of(lines) == 1; }; }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const ResourceId rid = kind.make();
        // Must come before the close, because the image and menu probes look the object up by its
        // id.
        const auto alive = kind.alive(rid);
        EXPECT_TRUE(kind.use(rid));
        EXPECT_TRUE(alive());
        // Another window neither closes nor uses it.
        EXPECT_EQ(close(rid, "overlay"), PluginResult(std::unexpected(invalid_resource_id(rid))));
        EXPECT_TRUE(alive());
        // Using it again shows that the overlay's refused close left the object working, not just
        // allocated.
        EXPECT_TRUE(kind.use(rid));

        EXPECT_EQ(close(rid), PluginResult(nullptr));
        EXPECT_FALSE(alive());
        EXPECT_FALSE(kind.use(rid));
        // A second close is refused like any unknown id, so closing is not silently repeatable.
        EXPECT_EQ(close(rid), PluginResult(std::unexpected(invalid_resource_id(rid))));
    }
    EXPECT_EQ(table.size(), 0u);
    EXPECT_EQ(ended, std::vector<std::string>{"extra"});
}

TEST_F(PageResourcesTest, AnotherWindowsIdIsRefusedByEveryKindsCommands) {
    const auto file = folder / "log.txt";
    const std::vector<std::pair<std::string, ResourceId>> uses{
        {"plugin:tray|set_title", made("plugin:tray|new", {{"options", {{"id", "extra"}}}})},
        {"plugin:menu|text", made("plugin:menu|new", {{"kind", "Menu"}})},
        {"plugin:image|size", made("plugin:image|new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}})},
        {"plugin:fs|write", made("plugin:fs|create", {{"path", file.string()}})},
    };
    for (const auto& [command, rid] : uses) {
        // One set of arguments serves all four commands. Main's call comes first and succeeds,
        // which proves the arguments are good and leaves the window as the only reason for the
        // overlay's failure.
        const nlohmann::json args{{"rid", rid}, {"kind", "Menu"}, {"title", "T"}, {"data", "x"}};
        EXPECT_TRUE(page.call(command, args)) << command;
        EXPECT_FALSE(page.call(command, args, "overlay")) << command;
    }
}

TEST_F(PageResourcesTest, ATrayHeldByTwoWindowsGoesWithTheLastId) {
    const ResourceId mains = made("plugin:tray|new", {{"options", {{"id", "extra"}}}});
    // The overlay gets its own id for the tray that main made, so each window can close its hold
    // without touching the other's.
    const ResourceId overlays = made("plugin:tray|get_by_id", {{"id", "extra"}}, "overlay");
    EXPECT_NE(mains, overlays);
    // Asking again returns the id main already has. If each lookup added one, the single close
    // below would not release main's hold.
    EXPECT_EQ(made("plugin:tray|get_by_id", {{"id", "extra"}}), mains) << "one id per tray and window";
    EXPECT_EQ(close(mains), PluginResult(nullptr));
    EXPECT_TRUE(ended.empty());
    EXPECT_EQ(close(overlays, "overlay"), PluginResult(nullptr));
    EXPECT_EQ(ended, std::vector<std::string>{"extra"});
}

TEST_F(PageResourcesTest, AWindowsObjectsOfEveryKindGoWhenItsPageDoes) {
    const auto file = folder / "log.txt";
    made("plugin:tray|new", {{"options", {{"id", "main-tray"}}}});
    made("plugin:fs|create", {{"path", file.string()}});
    const ResourceId menu =
        made("plugin:menu|new", {{"kind", "Menu"}, {"options", {{"items", {{{"id", "quit"}, {"text", "Quit"}}}}}}});
    const ResourceId overlays = made("plugin:tray|new", {{"options", {{"id", "overlay-tray"}}}}, "overlay");
    // Looking up the configured tray gives main an id for it too, which close_all then drops along
    // with the rest.
    EXPECT_TRUE(page.call("plugin:tray|set_menu",
                          {{"rid", made("plugin:tray|get_by_id", {{"id", "tovra-tray"}})}, {"menu", {menu, "Menu"}}}));

    table.close_all("main");
    EXPECT_EQ(ended, std::vector<std::string>{"main-tray"});
    EXPECT_EQ(descriptors_of(file), 0u);
    // What is left is the overlay's tray.
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(page.call("plugin:tray|set_title", {{"rid", overlays}, {"title", "T"}}, "overlay"));
    // The configured tray is the shell's; it shows the menu until the next
    // page sets its own.
    EXPECT_NE(made("plugin:tray|get_by_id", {{"id", "tovra-tray"}}), 0u);
    // The tray keeps its own copy of the entries, so the one item is still there after main's menu
    // was closed.
    EXPECT_EQ(configured.menu.size(), 1u);

    // The shell ending frees the rest.
    table.clear();
    // Clearing also ends the overlay's tray, while the configured one belongs to the fixture.
    EXPECT_EQ(ended, (std::vector<std::string>{"main-tray", "overlay-tray"}));
}

}  // namespace
}  // namespace tovra::shell
