/*
 * Runs the application's start-up against a fake host and checks what it installs, logs and asks
 * of the windows. The fixture points the data folder at a fresh directory, then builds the host,
 * the runtime and the managed objects that the handle joins. Expectations come from three places:
 * the fake's journal of window requests, its installed menu, and log lines captured through a
 * temporary file. The stale-file and menu cases call their functions without the fixture.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/app_setup.h"
#include "app/managed_objects.h"
#include "core/runtime_config.h"
#include "shell/fake_host.h"
#include "support/logging/logging.h"
#include "transcription/model_manager.h"

namespace tovra::app {
namespace {

// The log lines written while the function runs, without their stamps.
template <class F>
std::vector<std::string> logged(F&& function) {
    // The logger writes to this file's descriptor directly, so the stream here holds no buffered
    // data of its own; rewinding it is enough to read the lines back.
    std::FILE* captured = std::tmpfile();
    const int previous = logging::set_stdout_fd_for_testing(::fileno(captured));
    function();
    // The former descriptor is put back before the file is closed; otherwise later log lines would
    // go to a closed descriptor.
    logging::set_stdout_fd_for_testing(previous);
    std::rewind(captured);
    std::vector<std::string> lines;
    char line[2048];
    while (std::fgets(line, sizeof line, captured)) {
        std::string text(line);
        text.pop_back();
        // Starting at index 12 skips an earlier bracket pair inside the stamp, and adding 1 keeps
        // the opening bracket of the target. Without a match, npos + 1 wraps to 0 and the whole
        // line is kept, which shows up in the failure output.
        lines.push_back(text.substr(text.find("][", 12) + 1));  // from the target on
    }
    std::fclose(captured);
    return lines;
}

// A fresh application data folder while it lives, so that the start-up
// clean-up works on nobody's files.
class FreshDataHome {
public:
    FreshDataHome() {
        // mkdtemp writes the generated name over the X characters, so the pattern has to be a
        // modifiable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tovra-setup-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        // Read before the variable is overwritten. An absent value leaves the optional empty, and
        // the destructor then unsets the variable instead of setting it to an empty string.
        if (const char* previous = std::getenv("XDG_DATA_HOME")) previous_ = previous;
        ::setenv("XDG_DATA_HOME", path_.c_str(), 1);
    }
    ~FreshDataHome() {
        if (previous_)
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        // The overload with an error code does not report a failed removal by throwing, which
        // would end the program from a destructor.
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::optional<std::string> previous_;
};

// The labels name the windows that the fake host offers; derived fixtures pass a different set.
class AppSetupTest : public ::testing::Test {
protected:
    explicit AppSetupTest(std::vector<std::string> labels = {"main", "overlay"}) : host(std::move(labels)) {}

    // Declared first, so the environment points at the fresh folder before the other members are
    // built, and the folder goes after they are destroyed.
    FreshDataHome data_home;

    shell::FakeHost host;
    Runtime runtime{1, 1};
    ManagedState state;
    // Last, because it is made from the three members above.
    AppHandle app{host, runtime, state};
};

// Two window requests are made to fail on purpose. Start-up still succeeds, logs each as a warning
// and carries on with the next step.
TEST_F(AppSetupTest, InstallsTheMenuAndTheWindowProperties) {
    host.fake("main").failures["vibrancy popover"] = "no vibrancy here";
    host.fake("overlay").failures["all_workspaces"] = "no workspaces";
    std::expected<void, std::string> result;
    const auto lines = logged([&] { result = app_setup(app); });
    ASSERT_TRUE(result.has_value());

    // Stops the test on a wrong count, since the checks below index into the lines.
    ASSERT_EQ(lines.size(), 6u);
    // The first line is compared in pieces because the path of the executable differs between
    // machines.
    EXPECT_TRUE(lines[0].starts_with("[tovra_lib][INFO] [App] setup_started version=1.0.0 ")) << lines[0];
    EXPECT_NE(lines[0].find(" identifier=com.tovra.app exe=/"), std::string::npos) << lines[0];
    EXPECT_EQ(std::vector(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{
                  "[tovra_lib][INFO] [App] application_menu_installed",
                  "[tovra_lib][WARN] [Window] failed_to_apply_main_vibrancy: no vibrancy here",
                  "[tovra_lib][INFO] [Window] overlay_always_on_top_enabled",
                  "[tovra_lib][WARN] [Window] failed_to_enable_overlay_all_workspaces: no workspaces",
                  "[tovra_lib][INFO] [Window] overlay_focus_disabled",
              }));
    // The fake records a request before its outcome matters, so the two failed ones appear in the
    // journal as well.
    EXPECT_EQ(host.journal(), (std::vector<std::string>{"main:vibrancy popover", "overlay:always_on_top",
                                                        "overlay:all_workspaces", "overlay:unfocusable"}));

    ASSERT_TRUE(host.menu);
    const shell::MenuItem* window = host.menu->find(shell::window_submenu_id);
    ASSERT_NE(window, nullptr);
    ASSERT_GE(window->items.size(), 3u);
    EXPECT_EQ(window->items[0].id, "show_application_window");
    EXPECT_EQ(window->items[0].text, "Show Application Window");
    EXPECT_EQ(window->items[0].accelerator, "CmdOrCtrl+Shift+0");
    EXPECT_TRUE(window->items[0].enabled);
    EXPECT_EQ(window->items[1].kind, shell::MenuItem::Kind::separator);

    EXPECT_NE(state.try_get<DictationStateMachine>(), nullptr);
    EXPECT_NE(state.try_get<transcription::ModelManager>(), nullptr);
}

// Unlike a failed window property, a failed menu installation makes the whole set-up fail, with
// the host's text as the error.
TEST_F(AppSetupTest, AMenuThatCannotBeInstalledFailsTheSetUp) {
    host.menu_failure = "no menu bar";
    EXPECT_EQ(app_setup(app).error(), "no menu bar");
}

// The close handler answers true for main and hides it; for the overlay it answers false and asks
// nothing of the host. The id \"quit\" leaves no entry either, so the journal holds one hide and
// then twice the same three requests.
TEST_F(AppSetupTest, ClosingMainHidesItAndTheMenuItemOrASecondLaunchShowsItAgain) {
    EXPECT_TRUE(on_close_requested(app, "main"));
    EXPECT_FALSE(on_close_requested(app, "overlay"));
    on_app_menu_event(app, "quit");
    on_app_menu_event(app, "show_application_window");
    on_second_instance(app, {.args = {"tovra", "--flag"}, .cwd = "/elsewhere"});
    EXPECT_EQ(host.journal(),
              (std::vector<std::string>{"main:hide", "main:unminimize", "main:show", "main:set_focus",
                                        "main:unminimize", "main:show", "main:set_focus"}));
}

TEST_F(AppSetupTest, ShowingMainGoesOnPastAFailedRequest) {
    host.fake("main").failures["unminimize"] = "not minimised";
    show_main_window(app);
    EXPECT_EQ(host.journal(), (std::vector<std::string>{"main:unminimize", "main:show", "main:set_focus"}));
}

// A host without an overlay window; everything else is as in the base fixture.
class MainOnlySetupTest : public AppSetupTest {
protected:
    MainOnlySetupTest() : AppSetupTest({"main"}) {}
};

TEST_F(MainOnlySetupTest, WithoutAnOverlayThereAreNoOverlayLines) {
    // The assertion sits in a lambda, so a failure leaves just the lambda and the lines are still
    // collected.
    const auto lines = logged([&] { ASSERT_TRUE(app_setup(app).has_value()); });
    for (const auto& line : lines) EXPECT_EQ(line.find("overlay"), std::string::npos) << line;
    EXPECT_FALSE(on_close_requested(app, "overlay"));
}

// What killed writers left in the data folder, its notes folders, the
// configured output folder and the models folder goes; the files stay.
TEST(StaleTemporariesAtStart, SweepsEveryFolderOurWritersUse) {
    const FreshDataHome home;
    const auto data = home.path() / "data";
    const auto output = home.path() / "out";
    core::RuntimeConfig config;
    config.recordingOutputFolder = output.string();
    // The sweep learns of the output folder from this file, so it has to be written before the
    // sweep runs.
    ASSERT_TRUE(core::write_runtime_config(config, data));

    // One leftover per folder, in both shapes: a random part with .tmp, and .part for a model.
    const std::vector<std::filesystem::path> stale = {
        data / ".runtime-config.json.Ab12Cd.tmp",
        data / "recordings/.native-1.md.Ab12Cd.tmp",
        output / ".note.md.Ab12Cd.tmp",
        data / "models/whisper/.ggml-base.bin.part",
    };
    // Dated an hour back so that they do not look like files still being written.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& path : stale) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "x";
        std::filesystem::last_write_time(path, old);
    }
    EXPECT_EQ(remove_stale_temporaries_at_start(data), stale.size());
    for (const auto& path : stale) EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(data / "runtime-config.json"));
}

TEST(ApplicationMenu, AMenuWithoutAWindowSubmenuIsLeftAsItIs) {
    shell::Menu menu;
    menu.items.push_back(shell::MenuItem::submenu("__app__", "Tovra", {}));
    // Carries the id of the window submenu but is a plain item, so a lookup by id alone would
    // wrongly take it for the place to insert.
    menu.items.push_back(shell::MenuItem::item(std::string(shell::window_submenu_id), "Window", true, ""));
    const shell::Menu result = application_menu(menu);
    ASSERT_EQ(result.items.size(), 2u);
    EXPECT_TRUE(result.items[0].items.empty());
    EXPECT_TRUE(result.items[1].items.empty());
}

}  // namespace
}  // namespace tovra::app
