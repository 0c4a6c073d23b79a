// Least privilege in the real application: each window's page may call only
// what its screens use, acts only on the windows it is granted, and a call
// nested too deeply is refused without harm to the application.

#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/desktop.h"
#include "e2e/webdriver.h"
#include "e2e/x11_windows.h"
#include "shell/capability_table.h"

namespace tovra::e2e {
namespace {

using nlohmann::json;

void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

std::string refusal(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

class AclTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_unique<Desktop>();
        driver = std::make_unique<WebDriver>(*desktop, app_binary());
        ASSERT_TRUE(eventually(
            [&] {
                return driver->switch_to_label("main") &&
                       driver->invoke("get_dictation_runtime_state")["ok"] == true;
            },
            std::chrono::seconds(60)))
            << desktop->read_output("webdriver");
    }

    // Sends the message text straight to the native handler, past the
    // page's bridge, and returns the reply envelope.
    json post_raw(const std::string& text) {
        return driver->execute_async(R"(
            const done = arguments[arguments.length - 1];
            Promise.resolve(window.webkit.messageHandlers.tovra.postMessage(arguments[0]))
                .then((reply) => done(JSON.parse(reply)), (error) => done({ thrown: String(error) }));)",
                                     json::array({text}));
    }

    std::unique_ptr<Desktop> desktop;
    std::unique_ptr<WebDriver> driver;
};

// {"cmd": command, "payload": depth nested arrays}.
std::string nested_call(const std::string& command, std::size_t depth) {
    return R"({"cmd":")" + command + R"(","payload":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// One call a page may try, from one window, and the answer it must get.
struct Row {
    std::string window;
    std::string command;
    json args;
    std::string message;  // the rejection; empty: the call is answered
};

const std::vector<std::string> windows = {"main", "overlay"};

// The same call from both windows; each window's answer given.
void from_both(std::vector<Row>& rows, const std::string& command, const json& args, const std::string& from_main,
               const std::string& from_overlay) {
    rows.push_back({"main", command, args, from_main});
    rows.push_back({"overlay", command, args, from_overlay});
}

std::string ffmpeg_refusal(const std::string& line) {
    return "Command line not allowed: " + line + " (only ffmpeg -version can be run)";
}

// What a page that misbehaves tries, window by window. Each section is one
// kind of reach; a new kind is a new section.
std::vector<Row> refusal_table(const std::filesystem::path& home) {
    std::vector<Row> rows;

    // Programs: the main window runs the ffmpeg version check and nothing
    // else; no page starts or signals programs.
    for (const std::string line :
         {"ffmpeg -i /root/.ssh/id_rsa -f u8 -", "ffmpeg -y -f lavfi -i anullsrc -t 1 /root/.profile",
          "ffmpeg -i /etc/passwd -method POST http://127.0.0.1:9/", "ffmpeg", "ffmpeg -version -y"})
        from_both(rows, "execute_command", {{"command", line}}, ffmpeg_refusal(line), refusal("execute_command"));
    from_both(rows, "execute_command", {{"command", "sh -c id"}}, "Program not allowed: sh (only ffmpeg can be run)",
              refusal("execute_command"));
    from_both(rows, "spawn_command", {{"command", "ffmpeg -f pulse -i default /tmp/x.wav"}}, refusal("spawn_command"),
              refusal("spawn_command"));
    from_both(rows, "send_sigint", {{"pid", 1}}, refusal("send_sigint"), refusal("send_sigint"));
    // Commands no screen calls.
    for (const std::string command : {"get_build_info", "read_runtime_config", "count_markdown_files",
                                      "initialize_fn_key_listener", "prevent_app_nap", "transcribe_audio_whisper"})
        from_both(rows, command, json::object(), refusal(command), refusal(command));

    // The overlay's page shows the dictation status: it reads and hears it
    // and writes the diagnostics line, and holds nothing else.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"write_runtime_config", {{"config", json::object()}}},
             {"write_markdown_files", {{"directory", "/tmp"}, {"files", json::array()}}},
             {"download_model_file", {{"url", "https://example.com/m.bin"}}},
             {"cancel_model_download", {{"filePath", "/tmp/m.bin"}}},
             {"start_dictation", json::object()},
             {"plugin:event|emit", {{"event", "dictation-pasted"}}},
             {"plugin:fs|read_text_file", {{"path", "/etc/passwd"}}},
             {"plugin:fs|read_dir", {{"path", "/tmp"}}},
             {"plugin:fs|read_file", {{"path", "/etc/passwd"}}},
             {"plugin:fs|exists", {{"path", "/etc/passwd"}}},
             {"plugin:fs|write_text_file", {{"path", "/tmp/x"}, {"data", "x"}}},
             {"plugin:path|resolve_directory", {{"directory", 14}}},
             {"plugin:log|log", {{"level", 3}, {"message", "from the overlay"}}},
             {"plugin:webview|get_all_webviews", json::object()},
             {"plugin:window|is_visible", json::object()},
             {"plugin:window|hide", json::object()},
             {"plugin:window|hide", {{"label", "main"}}},
             {"plugin:window|set_size", {{"width", 10}, {"height", 10}}},
             {"plugin:app|version", json::object()},
         })
        rows.push_back({"overlay", command, args, refusal(command)});
    for (const std::string command : {"get_dictation_runtime_state"}) from_both(rows, command, json::object(), "", "");
    from_both(rows, "plugin:event|listen", {{"event", "dictation:state-changed"}, {"handler", 990}}, "", "");
    from_both(rows, "log_local_analytics_event", {{"event", {{"type", "acl_test"}}}}, "", "");

    // The Web Inspector is reachable from no page.
    from_both(rows, "plugin:webview|internal_toggle_devtools", json::object(),
              refusal("plugin:webview|internal_toggle_devtools"), refusal("plugin:webview|internal_toggle_devtools"));

    // Nothing reaches arbitrary programs or hosts, and main acts on the
    // overlay only where granted.
    from_both(rows, "plugin:shell|execute", {{"program", "sh"}}, refusal("plugin:shell|execute"),
              refusal("plugin:shell|execute"));
    from_both(rows, "plugin:http|fetch", {{"url", "https://example.com"}}, refusal("plugin:http|fetch"),
              refusal("plugin:http|fetch"));
    rows.push_back({"main", "plugin:window|set_position", {{"x", 0}, {"y", 0}}, refusal("plugin:window|set_position")});
    rows.push_back({"main", "plugin:window|set_size", {{"label", "overlay"}, {"width", 10}, {"height", 10}},
                    refusal("plugin:window|set_size")});
    rows.push_back({"main", "plugin:window|hide", {{"label", "overlay"}}, ""});
    rows.push_back({"overlay", "no_such_command", json::object(), "Command no_such_command not found"});

    // Global shortcuts: a key without a modifier would take the keyboard.
    for (const std::string key : {"A", "Space", "Shift+A", "Shift+1"})
        from_both(rows, "plugin:global-shortcut|register", {{"shortcuts", key}, {"handler", 991}},
                  "Shortcut \"" + key +
                      "\" is not allowed: a global shortcut needs Control, Alt, AltGr or Super, or a function key "
                      "(F1 to F24), so that it cannot take keys typed in other applications",
                  refusal("plugin:global-shortcut|register"));
    rows.push_back({"main", "plugin:global-shortcut|register", {{"shortcuts", "Control+Alt+F9"}, {"handler", 991}}, ""});
    rows.push_back({"main", "plugin:global-shortcut|unregister", {{"shortcuts", "Control+Alt+F9"}}, ""});

    // Files: what the page writes as the output folder opens nothing to the
    // fs plug-in or the notes commands; only a folder picked in the file
    // dialog would.
    const auto outside = [](const std::filesystem::path& path) {
        return "forbidden path: " + path.string() +
               " lies outside the application's folders and the files and folders picked in the file dialog";
    };
    std::uint64_t updated_at = 4'102'444'800'000;  // later than anything the page wrote
    for (const std::filesystem::path& folder : {std::filesystem::path("/"), home, home / "Documents"}) {
        const json config = {{"version", 1},         {"recordingMethod", "native"},
                             {"transcriptionEngine", "parakeet"}, {"autoPasteEnabled", true},
                             {"textRules", json::array()},       {"shortcuts", json::object()},
                             {"recordingOutputFolder", folder},  {"updatedAtMs", ++updated_at}};
        rows.push_back({"main", "write_runtime_config", {{"config", config}}, ""});
        rows.push_back({"main", "plugin:fs|read_text_file", {{"path", "/etc/passwd"}}, outside("/etc/passwd")});
        rows.push_back({"main", "plugin:fs|read_text_file", {{"path", home / ".ssh/id_rsa"}}, outside(home / ".ssh/id_rsa")});
        rows.push_back({"main",
                        "plugin:fs|write_text_file",
                        {{"path", home / ".bashrc"}, {"data", "evil\n"}, {"options", {{"append", true}}}},
                        outside(home / ".bashrc")});
        rows.push_back({"main",
                        "plugin:fs|write_text_file",
                        {{"path", home / ".config/autostart/evil.desktop"}, {"data", "[Desktop Entry]\n"}},
                        outside(home / ".config/autostart/evil.desktop")});
        rows.push_back({"main",
                        "delete_files_in_directory",
                        {{"directory", home / "Documents"}, {"filenames", {"important.md", "song.wav"}}},
                        "Directory is outside the application's notes folders: " + (home / "Documents").string()});
        rows.push_back({"main",
                        "write_markdown_files",
                        {{"directory", home / "Documents"},
                         {"files", json::array({{{"filename", "evil.md"}, {"content", "x"}}})}},
                        "Directory is outside the application's notes folders: " + (home / "Documents").string()});
        rows.push_back({"main", "read_markdown_files", {{"directoryPath", home / "Documents"}},
                        "Directory is outside the application's notes folders: " + (home / "Documents").string()});
    }
    // The overlay reads no notes.
    rows.push_back({"overlay", "read_markdown_files", {{"directoryPath", "/tmp"}}, refusal("read_markdown_files")});

    return rows;
}

TEST_F(AclTest, EachWindowIsRefusedWhatItsScreensDoNotUse) {
    const std::filesystem::path home = desktop->root() / "home";
    std::filesystem::create_directories(home / "Documents");
    std::filesystem::create_directories(home / ".ssh");
    write_file(home / "Documents/important.md", "keep me");
    write_file(home / "Documents/song.wav", "RIFF");
    write_file(home / ".ssh/id_rsa", "secret key");
    write_file(home / ".bashrc", "# mine\n");
    for (const Row& row : refusal_table(home)) {
        SCOPED_TRACE(row.window + " " + row.command + " " + row.args.dump());
        ASSERT_TRUE(driver->switch_to_label(row.window));
        const json answer = driver->invoke(row.command, row.args);
        if (row.message.empty())
            EXPECT_EQ(answer["ok"], true) << answer;
        else
            EXPECT_EQ(answer, (json{{"ok", false}, {"value", row.message}}));
    }
    // The overlay's attempt to hide main left it on screen.
    X11Windows x11(desktop->display());
    const auto main = x11.find("Tovra");
    ASSERT_TRUE(main);
    EXPECT_TRUE(x11.viewable(*main));
    // Nothing was run, written or removed.
    EXPECT_FALSE(std::filesystem::exists("/tmp/x.wav"));
    EXPECT_EQ(file_text(home / "Documents/important.md"), "keep me");
    EXPECT_EQ(file_text(home / "Documents/song.wav"), "RIFF");
    EXPECT_EQ(file_text(home / ".bashrc"), "# mine\n");
    EXPECT_FALSE(std::filesystem::exists(home / "Documents/evil.md"));
    EXPECT_FALSE(std::filesystem::exists(home / ".config/autostart/evil.desktop"));
}

// A page can hand the logs any amount of text: each line is cut at 16 KiB
// with a marker, and the native log stays within its size while running.
TEST_F(AclTest, LogLinesAreCutAndTheLogStaysBounded) {
    // Built in the page: 1 MiB of text per call.
    const auto call_with_long_text = [&](const std::string& command, const std::string& args_script) {
        return driver->execute_async(R"(
            const done = arguments[arguments.length - 1];
            const long = (c) => c.repeat(1 << 20);
            window.__TOVRA_IPC__.invoke(arguments[0], )" + args_script + R"().then(
                (value) => done({ ok: true, value }), (value) => done({ ok: false, value }));)",
                                     json::array({command}));
    };
    for (const std::string& window : windows) {
        SCOPED_TRACE(window);
        ASSERT_TRUE(driver->switch_to_label(window));
        EXPECT_EQ(call_with_long_text("log_local_analytics_event",
                                      "{ event: { type: 'acl_test_" + window + "', zz: long('d') } }"),
                  (json{{"ok", true}, {"value", nullptr}}));
    }
    ASSERT_TRUE(driver->switch_to_label("main"));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(call_with_long_text("plugin:log|log", "{ level: 3, message: 'acl-test-line ' + long('x') }"),
                  (json{{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(driver->switch_to_label("overlay"));
    EXPECT_EQ(call_with_long_text("plugin:log|log", "{ level: 3, message: 'acl-overlay-line ' + long('o') }"),
              (json{{"ok", false}, {"value", refusal("plugin:log|log")}}));

    // The native log: the newest cut line is there, whole, and the file is
    // within its limit.
    const std::string log = file_text(desktop->log_file());
    EXPECT_LE(log.size(), 40'000u);
    const std::string cut = " [cut: " + std::to_string((1 << 20) + 14 - 16 * 1024) + " more bytes dropped]\n";
    const auto end = log.rfind(cut);
    ASSERT_NE(end, std::string::npos) << log.substr(0, 200);
    const auto start = log.rfind('\n', end);
    const std::string line = log.substr(start + 1, end + cut.size() - start - 1);
    EXPECT_TRUE(line.find("[webview:main][INFO] acl-test-line xxx") != std::string::npos) << line.substr(0, 100);
    EXPECT_EQ(line.size() - line.find("] acl-test-line") - 2, 16 * 1024 + cut.size());
    EXPECT_EQ(log.find("acl-overlay-line"), std::string::npos);

    // The diagnostics log: each window's event is one line of JSON within
    // 16 KiB that says it was cut.
    std::istringstream lines(file_text(desktop->data_dir() / "diagnostics" / "local-analytics.jsonl"));
    int found = 0;
    for (std::string entry; std::getline(lines, entry);) {
        if (entry.find("acl_test_") == std::string::npos) continue;
        ++found;
        EXPECT_LE(entry.size() + 1, 16u * 1024);
        const json parsed = json::parse(entry);
        EXPECT_EQ(parsed["event"]["truncated"], true);
        EXPECT_TRUE(parsed["event"]["excerpt"].get<std::string>().starts_with(R"({"type":"acl_test_)"));
    }
    EXPECT_EQ(found, 2);
}

TEST_F(AclTest, EachWindowIsRefusedEveryCommandTheTableDoesNotGrantIt) {
    // Every command the table knows (the application's own, granted to some
    // window or to none, and the plug-ins'), and plug-in commands pages
    // could name that it does not know.
    std::vector<std::string> commands = shell::capability_table().commands();
    for (const char* command :
         {"plugin:window|set_position", "plugin:window|center", "plugin:window|minimize", "plugin:window|unminimize",
          "plugin:window|set_max_size", "plugin:window|set_resizable", "plugin:window|set_decorations",
          "plugin:window|set_title", "plugin:webview|create_webview_window", "plugin:webview|webview_close",
          "plugin:fs|open", "plugin:fs|read", "plugin:fs|seek", "plugin:fs|size", "plugin:fs|lstat", "plugin:fs|fstat",
          "plugin:fs|watch", "plugin:shell|open", "plugin:shell|execute", "plugin:http|fetch",
          "plugin:http|fetch_send", "plugin:http|fetch_read_body", "plugin:http|fetch_cancel"}) {
        ASSERT_FALSE(shell::capability_table().knows(command)) << command;
        commands.emplace_back(command);
    }
    // Only refusals are sent: a granted command would run.
    for (const std::string window : {"main", "overlay"}) {
        ASSERT_TRUE(driver->switch_to_label(window));
        std::size_t refused = 0;
        for (const std::string& command : commands) {
            if (shell::capability_table().allows(command, window)) continue;
            ++refused;
            EXPECT_EQ(driver->invoke(command, {{"path", "/tmp"}, {"label", window}}),
                      (json{{"ok", false}, {"value", refusal(command)}}))
                << window;
        }
        EXPECT_GT(refused, window == "main" ? 20u : 60u) << window;
    }
    X11Windows x11(desktop->display());
    const auto main = x11.find("Tovra");
    ASSERT_TRUE(main);
    EXPECT_TRUE(x11.viewable(*main));
}

TEST_F(AclTest, ADeepCallIsRefusedAndTheApplicationGoesOn) {
    for (const std::string window : {"main", "overlay"}) {
        SCOPED_TRACE(window);
        ASSERT_TRUE(driver->switch_to_label(window));
        for (const std::string command : {"get_dictation_runtime_state", "plugin:event|emit"}) {
            const json answer = post_raw(nested_call(command, 100'000));
            ASSERT_EQ(answer["ok"], false) << answer.dump().substr(0, 200);
            EXPECT_TRUE(answer["value"].get<std::string>().starts_with("malformed call: recursion limit exceeded"))
                << answer["value"];
        }
        // A payload within the limit is still a call.
        EXPECT_EQ(post_raw(nested_call("get_dictation_runtime_state", 100))["ok"], true);
        EXPECT_EQ(driver->invoke("get_dictation_runtime_state")["ok"], true);
    }
}

}  // namespace
}  // namespace tovra::e2e
