// What a page may reach on disk, through the fs plug-in and the note
// commands together: the application's folders and what the person picked
// in the file dialog, never a folder because a page named it in the runtime
// configuration.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "core/runtime_config.h"
#include "core/user_grants.h"
#include "shell/capability_table.h"
#include "shell/fake_host.h"
#include "shell/plugins.h"
#include "shell/plugins/fs_plugin.h"

namespace tovra::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so
// comparing the result with the expected text also fails when the file was deleted.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own temporary tree and points HOME and the XDG variables into it. The fs
// plug-in and the note commands are set up with the same grants object, so one pick in the dialog
// is seen by both.
class FileScopeTest : public ::testing::Test {
protected:
    FileScopeTest() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable string;
        // afterwards it holds the real folder name.
        std::string pattern = (fs::temp_directory_path() / "tovra-scope-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        base = fs::path(pattern);
        // The variables change before the grants are loaded and the plug-in is registered, so
        // folders looked up through them lie under the temporary tree and not in the home of
        // whoever runs the tests.
        for (const auto& [variable, folder] : variables) {
            const char* old = std::getenv(variable);
            // Copies the old value before setenv can invalidate the pointer. Nothing stands for a
            // variable that was not set, which is different from one set to an empty string.
            saved.push_back(old ? std::optional<std::string>(old) : std::nullopt);
            ::setenv(variable, (base / folder).c_str(), 1);
        }
        data = base / "data/com.tovra.app";
        for (const char* folder : {"data/com.tovra.app", "home/.ssh", "chosen"}) fs::create_directories(base / folder);
        grants = core::UserGrants::load_from_config_folder();
        state.manage(grants);
        shell::register_fs_plugin(plugins, shell::PathScope(shell::application_roots(grants)), resources);
    }
    // Puts the environment back, as it belongs to the whole process and later tests would
    // otherwise look into a deleted tree. A variable that was unset before is removed again, not
    // left empty.
    ~FileScopeTest() override {
        for (std::size_t i = 0; i < variables.size(); ++i) {
            if (saved[i]) ::setenv(variables[i].first, saved[i]->c_str(), 1);
            else ::unsetenv(variables[i].first);
        }
        fs::remove_all(base);
    }

    // The page's output folder, as it writes the runtime configuration.
    void configure_output_folder(const std::string& folder) {
        core::RuntimeConfig config;
        config.recordingOutputFolder = folder;
        ASSERT_TRUE(core::write_runtime_config(config, data));
    }

    // A command of either kind, as the main page calls it: the result, or
    // {"error": message}.
    json call(const std::string& command, json args) {
        // Plug-in commands return their result directly, while the application's commands answer
        // through a reply callback. Both end up in the same shape, so the test can judge them with
        // one check.
        if (command.starts_with("plugin:")) {
            shell::PluginCall plugin_call{host, listeners, shell::capability_table(), command, "main", args};
            // The command must be registered, because the lookup is dereferenced directly.
            auto result = (*plugins.find(command))(plugin_call);
            return result ? *result : json{{"error", result.error()}};
        }
        // The callback shares ownership of the promise, so the promise lives as long as either
        // side needs it, whichever thread the reply comes from.
        auto promise = std::make_shared<std::promise<shell::Answer>>();
        shell::Invocation invocation{
            .command = command,
            .arguments = std::move(args),
            .bytes_payload = false,
            .window_label = "main",
            .reply = shell::Reply(command, [promise](shell::Answer a) { promise->set_value(std::move(a)); }),
        };
        EXPECT_TRUE(dispatch(command_table(), app, invocation)) << command;
        // Blocks until the command has replied.
        const shell::Answer answer = promise->get_future().get();
        const json value = json::parse(answer.json);
        return answer.ok ? value : json{{"error", value}};
    }

    // Pairs each variable with its folder below the base. Saved values are stored under the same
    // index, so the order here also decides which value is restored where.
    const std::vector<std::pair<const char*, const char*>> variables = {
        {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"}, {"XDG_CACHE_HOME", "cache"},
        {"XDG_STATE_HOME", "state"}, {"HOME", "home"}};
    std::vector<std::optional<std::string>> saved;
    fs::path base;
    fs::path data;
    std::shared_ptr<core::UserGrants> grants;
    shell::FakeHost host;
    Runtime runtime{2, 1};
    ManagedState state;
    // Built from the host, runtime and state, so it must stay declared after them: members are
    // constructed in this order and destroyed in reverse.
    AppHandle app{host, runtime, state};
    shell::EventListeners listeners;
    shell::PluginRegistry plugins;
    shell::ResourceTable resources;
};

// Runs every case over the same files. The case that may write must stay last, because its delete
// removes the song and the note that earlier cases probe or expect to find.
TEST_F(FileScopeTest, OnlyTheApplicationsFoldersAndWhatThePersonPickedAreRoots) {
    const fs::path home = base / "home";
    const fs::path chosen = base / "chosen";
    std::ofstream(home / ".ssh/id_rsa") << "key";
    std::ofstream(home / "important.md") << "mine";
    std::ofstream(chosen / "song.wav") << "RIFF";
    std::ofstream(chosen / "important.md") << "mine";

    struct Case {
        std::string name;
        fs::path output_folder;                      // written by the page
        std::optional<core::GrantAccess> picked;     // the person picked the folder in the dialog
        bool grant_refused;                          // no such grant may exist
        bool page_reads;                             // plugin:fs|read_dir, read_text_file
        bool page_writes;                            // plugin:fs|write_text_file
        bool notes;                                  // the four note commands
    };
    // The first three folders are refused as grants even when picked, so nothing opens up. A grant
    // to read lets the plug-in read, yet all four note commands, including the two that only read,
    // need read_write.
    const std::vector<Case> cases = {
        {"the file-system root", "/", core::GrantAccess::read_write, true, false, false, false},
        {"the home folder", home, core::GrantAccess::read_write, true, false, false, false},
        {"a relative folder", "chosen", core::GrantAccess::read_write, true, false, false, false},
        {"a folder never picked", chosen, std::nullopt, false, false, false, false},
        {"a folder picked to read", chosen, core::GrantAccess::read, false, true, false, false},
        {"a folder picked to write", chosen, core::GrantAccess::read_write, false, true, true, true},
    };
    const auto refused = [](const json& answer) { return answer.is_object() && answer.contains("error"); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The predicate keeps nothing, so a grant from the previous case cannot let this one
        // through.
        grants->retain([](const core::UserGrant&) { return false; });
        // The page names the folder in every case, picked or not; only the grant may make a
        // difference.
        configure_output_folder(c.output_folder.string());
        if (c.picked) {
            EXPECT_EQ(grants->add(c.output_folder, *c.picked).has_value(), !c.grant_refused);
        }
        // What lies there, as the fs plug-in would be asked for it.
        const fs::path folder = c.output_folder.is_absolute() ? c.output_folder : base / c.output_folder;
        // For the root and the home folder the probe is the key below them; for both spellings of
        // the chosen folder it is the song.
        const fs::path probe = folder == chosen ? chosen / "song.wav" : home / ".ssh/id_rsa";

        EXPECT_EQ(!refused(call("plugin:fs|read_text_file", {{"path", probe.string()}})), c.page_reads);
        EXPECT_EQ(!refused(call("plugin:fs|read_dir", {{"path", folder.string()}})), c.page_reads);
        EXPECT_EQ(!refused(call("plugin:fs|write_text_file", {{"path", (folder / "new.txt").string()},
                                                              {"data", "x"}})),
                  c.page_writes);
        // The note commands get the folder as the page wrote it, so the relative case reaches them
        // as plain "chosen", whereas the plug-in was asked for the full path.
        const std::string dir = c.output_folder.string();
        // The extra braces around the file make a JSON array with one object. This write comes
        // before the delete below, which names n.md too.
        EXPECT_EQ(!refused(call("write_markdown_files",
                                {{"directory", dir}, {"files", {{{"filename", "n.md"}, {"content", "note"}}}}})),
                  c.notes);
        EXPECT_EQ(!refused(call("read_markdown_files", {{"directoryPath", dir}})), c.notes);
        EXPECT_EQ(!refused(call("count_markdown_files", {{"directoryPath", dir}})), c.notes);
        EXPECT_EQ(!refused(call("delete_files_in_directory",
                                {{"directory", dir}, {"filenames", {"important.md", "song.wav", "n.md"}}})),
                  c.notes);
        // An error answer alone would not prove that the delete left the files alone, so the disk
        // is checked as well.
        if (!c.notes) {
            EXPECT_TRUE(fs::exists(chosen / "song.wav") && fs::exists(chosen / "important.md"));
        }
    }
    EXPECT_EQ(read_all(home / ".ssh/id_rsa"), "key");
    EXPECT_EQ(read_all(home / "important.md"), "mine");
    EXPECT_FALSE(fs::exists(home / "new.txt"));
    EXPECT_FALSE(fs::exists("/new.txt"));
    EXPECT_FALSE(fs::exists("/n.md"));
    // The folder picked to write gave what it gives: the captures there go.
    EXPECT_FALSE(fs::exists(chosen / "song.wav"));
    EXPECT_FALSE(fs::exists(chosen / "important.md"));
}

}  // namespace
}  // namespace tovra::app
