// The tray in the real application: the configured tray is there from the
// start, and each state icon is a file beside the program that the main
// window's page finds through the path plug-in and sets on that tray.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "e2e/desktop.h"
#include "e2e/webdriver.h"

namespace tovra::e2e {
namespace {

using nlohmann::json;

// Width and height from a PNG's header, or {0, 0} when it is none.
std::array<std::uint32_t, 2> png_size(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 24> head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const std::array<unsigned char, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!in || !std::equal(signature.begin(), signature.end(), head.begin())) return {0, 0};
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 | std::uint32_t{head[at + 2]} << 8 |
               std::uint32_t{head[at + 3]};
    };
    return {be32(16), be32(20)};
}

TEST(TrayTest, EachStateIconIsFoundBesideTheProgramAndSetOnTheConfiguredTray) {
    Desktop desktop;
    WebDriver driver(desktop, app_binary());
    ASSERT_TRUE(eventually([&] { return driver.switch_to_label("main"); }, std::chrono::seconds(60)))
        << desktop.read_output("webdriver");

    const json tray = driver.invoke("plugin:tray|get_by_id", {{"id", "tovra-tray"}});
    ASSERT_EQ(tray["ok"], true) << tray;
    ASSERT_TRUE(tray["value"].is_number()) << "the configured tray exists from the start: " << tray;
    const json rid = tray["value"];

    for (const char* name : {"tovra_tray", "green_circle", "orange_circle", "blue_circle", "red_large_square"}) {
        const std::string resource = std::string("recorder-state-icons/") + name + ".png";
        const json resolved = driver.invoke("plugin:path|resolve_directory", {{"directory", 11}, {"path", resource}});
        ASSERT_EQ(resolved["ok"], true) << resolved;
        const std::filesystem::path file = resolved["value"].get<std::string>();
        EXPECT_EQ(file, std::filesystem::canonical(app_binary()).parent_path().parent_path() / "share" / "tovra" / resource);
        EXPECT_EQ(png_size(file), (std::array<std::uint32_t, 2>{32, 32})) << file;

        EXPECT_EQ(driver.invoke("plugin:tray|set_icon", {{"rid", rid}, {"icon", file.string()}}),
                  (json{{"ok", true}, {"value", nullptr}}))
            << name;
        EXPECT_EQ(driver.invoke("plugin:tray|set_tooltip", {{"rid", rid}, {"tooltip", std::string("Tovra — ") + name}}),
                  (json{{"ok", true}, {"value", nullptr}}));
    }
}

}  // namespace
}  // namespace tovra::e2e
