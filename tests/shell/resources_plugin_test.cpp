#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shell/plugins/resources_plugin.h"
#include "shell/plugin_test_support.h"

namespace tovra::shell {
namespace {

class Recorded final : public Resource {
public:
    Recorded(std::string name, std::vector<std::string>& closed) : name_(std::move(name)), closed_(closed) {}
    void close() override { closed_.push_back(name_); }

private:
    std::string name_;
    std::vector<std::string>& closed_;
};

class Other final : public Resource {
public:
    void close() override {}
};

class ResourcesPluginTest : public ::testing::Test {
protected:
    ResourcesPluginTest() { register_resources_plugin(harness.plugins, table); }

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
    EXPECT_EQ(closed, std::vector<std::string>{"menu"});
}

TEST_F(ResourcesPluginTest, AnotherWindowsObjectIsNeitherSeenNorClosed) {
    const ResourceId tray = add("main", "tray");
    EXPECT_EQ(harness.call("plugin:resources|close", {{"rid", tray}}, "overlay"),
              PluginResult(std::unexpected(invalid_resource_id(tray))));
    EXPECT_EQ(table.get<Recorded>("overlay", tray), nullptr);
    EXPECT_NE(table.get<Recorded>("main", tray), nullptr);
    // Of another type: not handed out as this one.
    EXPECT_EQ(table.get<Other>("main", tray), nullptr);
    EXPECT_TRUE(closed.empty());
}

TEST_F(ResourcesPluginTest, MalformedIdsAreRefused) {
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
    EXPECT_EQ(closed, (std::vector<std::string>{"tray", "menu"}));
    EXPECT_EQ(table.size(), 1u);
}

}  // namespace
}  // namespace tovra::shell
