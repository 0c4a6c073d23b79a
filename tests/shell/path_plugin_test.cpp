/*
 * Sends path commands through the router and compares the JSON that comes back. One command turns
 * a directory number and an optional sub-path into a folder, using a fake set of directories; the
 * others work on path text. Cases are rows of arguments and expected answer, and a failure is an
 * error object as the harness builds it. Only the last test depends on the process, because
 * resolve falls back to its current folder.
 */
#include "shell/plugins/path_plugin.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake/fake_directories.h"
#include "plugin_harness.h"

namespace tovra::shell {
namespace {

using nlohmann::json;
using platform::BaseDirectory;

class PathPluginTest : public ::testing::Test {
protected:
    PathPluginTest() {
        auto directories = std::make_shared<platform::FakeDirectories>();
        // The rows below reach these entries by number: 14 is app_data, 6 document, 21 home and 11
        // resource. A supported number whose folder is left out here answers "unknown path", so
        // adding entries can change those rows.
        directories->folders = {{BaseDirectory::app_data, "/home/u/.local/share/com.tovra.app"},
                                {BaseDirectory::document, "/home/u/Documents"},
                                {BaseDirectory::home, "/home/u"},
                                {BaseDirectory::resource, "/opt/tovra/share/tovra"}};
        register_path_plugin(harness.plugins, directories);
    }

    json error(std::string message) { return {{"error", std::move(message)}}; }

    PluginHarness harness;
};

TEST_F(PathPluginTest, ResolveDirectoryAnswersTheFolderOrItsFailure) {
    // A null path counts as no path, but a number there is an error. A directory of the wrong
    // type, such as the string "14", gets the same message as a missing one.
    const struct {
        json args;
        json answer;
    } cases[] = {
        {{{"directory", 14}}, "/home/u/.local/share/com.tovra.app"},
        {{{"directory", 14}, {"path", "recordings"}}, "/home/u/.local/share/com.tovra.app/recordings"},
        {{{"directory", 14}, {"path", nullptr}}, "/home/u/.local/share/com.tovra.app"},
        {{{"directory", 6}, {"path", "notes/a.md"}}, "/home/u/Documents/notes/a.md"},
        {{{"directory", 21}}, "/home/u"},
        {{{"directory", 11}, {"path", "recorder-state-icons/blue_circle.png"}},
         "/opt/tovra/share/tovra/recorder-state-icons/blue_circle.png"},
        // Known numbers whose folder the system does not give.
        {{{"directory", 7}}, {{"error", "unknown path"}}},
        {{{"directory", 17}}, {{"error", "unknown path"}}},
        // Folders this shell does not offer.
        {{{"directory", 12}}, {{"error", "unsupported directory 12"}}},
        {{{"directory", 0}}, {{"error", "unsupported directory 0"}}},
        {{{"directory", "14"}}, {{"error", "missing directory argument `directory`"}}},
        {json::object(), {{"error", "missing directory argument `directory`"}}},
        {{{"directory", 14}, {"path", 3}}, {{"error", "path must be a string"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(harness.value("plugin:path|resolve_directory", c.args), c.answer) << c.args;
    // The overlay's page resolves no paths.
    EXPECT_EQ(harness.value("plugin:path|resolve_directory", {{"directory", 14}}, "overlay"),
              json({{"error", "Command plugin:path|resolve_directory not allowed by ACL"}}));
}

TEST_F(PathPluginTest, LexicalOperationsAnswerAsThePagesPathModule) {
    // The join and resolve rows differ in how they treat a later absolute part. Join puts the
    // parts together as text, so "a", "", "/b", "../c" becomes a/b/../c and then a/c. Resolve
    // starts again at each absolute part, so "/z" discards "/x" and "y", and "w/.." cancels
    // itself, leaving /z.
    const struct {
        const char* command;
        // Join and resolve read a `paths` array, the others a single `path`. Only basename takes
        // `ext`, which is cut off unless nothing would be left: ".wav" without ".wav" stays
        // ".wav".
        json args;
        json answer;
    } cases[] = {
        {"normalize", {{"path", "/foo/bar//baz/asdf/quux/.."}}, "/foo/bar/baz/asdf"},
        {"normalize", {{"path", "a/./b/../c"}}, "a/c"},
        {"normalize", {{"path", "a//b/"}}, "a/b/"},
        {"normalize", {{"path", "/.."}}, "/"},
        {"normalize", {{"path", ""}}, "."},
        {"normalize", {{"path", "a/.."}}, "."},
        {"join", {{"paths", {"/data", "recordings", "x.md"}}}, "/data/recordings/x.md"},
        {"join", {{"paths", {"a", "", "/b", "../c"}}}, "a/c"},
        {"join", {{"paths", json::array()}}, "."},
        {"join", {{"paths", {"a", 1}}}, {{"error", "every path must be a string"}}},
        {"join", {{"path", "a"}}, {{"error", "missing array argument `paths`"}}},
        {"resolve", {{"paths", {"/x", "y", "/z", "w/.."}}}, "/z"},
        {"dirname", {{"path", "/a/b/c.txt"}}, "/a/b"},
        {"dirname", {{"path", "/a/b/"}}, "/a"},
        {"dirname", {{"path", "/a"}}, "/"},
        {"dirname", {{"path", "/"}}, {{"error", "Couldn't get the parent directory of /"}}},
        {"dirname", {{"path", "a"}}, {{"error", "Couldn't get the parent directory of a"}}},
        {"extname", {{"path", "/a/b.tar.gz"}}, "gz"},
        {"extname", {{"path", "notes/x.md/"}}, "md"},
        {"extname", {{"path", "/a/.hidden"}}, {{"error", "Couldn't get the extension of /a/.hidden"}}},
        {"extname", {{"path", "/a/b."}}, {{"error", "Couldn't get the extension of /a/b."}}},
        {"basename", {{"path", "/a/b/c.wav"}}, "c.wav"},
        {"basename", {{"path", "/a/b/c.wav"}, {"ext", ".wav"}}, "c"},
        {"basename", {{"path", "/a/b/c.wav"}, {"ext", ".md"}}, "c.wav"},
        {"basename", {{"path", "/a/b/"}}, "b"},
        {"basename", {{"path", ".wav"}, {"ext", ".wav"}}, ".wav"},
        {"basename", {{"path", "/"}}, {{"error", "Couldn't get the basename of /"}}},
        {"is_absolute", {{"path", "/a"}}, true},
        {"is_absolute", {{"path", "a/b"}}, false},
        {"is_absolute", {{"path", 5}}, {{"error", "missing string argument `path`"}}},
    };
    // The arguments are printed with the command because many rows share one command.
    for (const auto& c : cases)
        EXPECT_EQ(harness.value(std::string("plugin:path|") + c.command, c.args), c.answer)
            << c.command << " " << c.args;
}

TEST_F(PathPluginTest, ResolveStartsFromTheCurrentFolder) {
    const std::filesystem::path here = std::filesystem::current_path();
    // With no absolute part the current folder is the base, so a/../b under it reduces to b.
    EXPECT_EQ(harness.value("plugin:path|resolve", {{"paths", {"a", "../b"}}}), json((here / "b").string()));
    // An empty list leaves just the base, in normalized form.
    EXPECT_EQ(harness.value("plugin:path|resolve", {{"paths", json::array()}}),
              json(here.lexically_normal().string()));
}

}  // namespace
}  // namespace tovra::shell
