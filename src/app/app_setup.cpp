/*
 * Brings the application up around the shell: app_setup hands the state machine, the model manager
 * and the download queue to the managed state, starts background work, logs what is running,
 * installs the menu and only then touches the windows. after_start warms the recorder up later, if
 * one is managed by then. The remaining handlers keep no window pointer; each call looks the main
 * window up by its label. Trouble with paths or window effects ends as log text, while a failed
 * menu installation is returned to the caller.
 */
#include "app/app_setup.h"

#include <chrono>
#include <filesystem>
#include <format>
#include <memory>
#include <optional>
#include <system_error>

#include "app/managed_objects.h"
#include "core/build_info.h"
#include "core/runtime_config.h"
#include "recorder/commands.h"
#include "services/accessibility_repair.h"
#include "services/download_queue.h"
#include "services/markdown_store.h"
#include "services/model_download.h"
#include "services/stale_temporaries.h"
#include "support/app_paths.h"
#include "support/logging/logging.h"
#include "transcription/model_manager.h"

namespace tovra::app {
namespace {

constexpr std::string_view log_target = "tovra_lib";

// Follows the link Linux keeps for the running process. An error becomes text because the result
// only goes into the start-up log line.
std::string executable_path() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::format("unavailable: {}", error.message());
    return path.string();
}

std::string data_folder() {
    auto folder = app_data_dir();
    if (!folder) return std::format("unavailable: {}", folder.error());
    return folder->string();
}

void apply_main_window_effects(shell::Window& main) {
    if (auto applied = main.apply_vibrancy("popover"); applied)
        logging::log_info(log_target, "[Window] main_vibrancy_applied");
    else
        logging::log_warn(log_target, "[Window] failed_to_apply_main_vibrancy: {}", applied.error());
}

void apply_overlay_window_effects(shell::Window& overlay) {
    // Each property is tried on its own, so one that is refused is logged and the next is still
    // applied.
    if (auto done = overlay.set_always_on_top(true); done)
        logging::log_info(log_target, "[Window] overlay_always_on_top_enabled");
    else
        logging::log_warn(log_target, "[Window] failed_to_enable_overlay_always_on_top: {}", done.error());
    if (auto done = overlay.set_visible_on_all_workspaces(true); done)
        logging::log_info(log_target, "[Window] overlay_all_workspaces_enabled");
    else
        logging::log_warn(log_target, "[Window] failed_to_enable_overlay_all_workspaces: {}", done.error());
    if (auto done = overlay.set_focusable(false); done)
        logging::log_info(log_target, "[Window] overlay_focus_disabled");
    else
        logging::log_warn(log_target, "[Window] failed_to_disable_overlay_focus: {}", done.error());
}

}  // namespace

shell::Menu application_menu(shell::Menu menu) {
    shell::MenuItem* window = menu.find(shell::window_submenu_id);
    // An item that carries the id but is not a submenu counts as no Window submenu.
    if (!window || window->kind != shell::MenuItem::Kind::submenu) return menu;
    window->items.insert(window->items.begin(),
                         shell::MenuItem::item(std::string(show_window_item_id), "Show Application Window", true,
                                               "CmdOrCtrl+Shift+0"));
    // begin() is asked for again because the first insert may have moved the items. A submenu of
    // A, B ends up as the new item, the separator, A, B.
    window->items.insert(window->items.begin() + 1, shell::MenuItem::separator());
    return menu;
}

std::size_t remove_stale_temporaries_at_start(const std::filesystem::path& data_dir) {
    std::optional<std::string> output_folder;
    // The outer test covers a configuration that cannot be read, the inner one a missing
    // configuration. Either way the cleanup still runs, with no output folder given.
    if (auto config = core::read_runtime_config_from_disk(data_dir); config && *config)
        output_folder = (**config).recordingOutputFolder;
    return services::remove_stale_temporaries(
        {
            .data_dir = data_dir,
            .data_files = {std::string(core::runtime_config_file_name),
                           std::string(services::recovery_state_file_name)},
            .note_folders = services::note_folders(data_dir, output_folder).folders,
            .models_dir = data_dir / services::models_folder_name,
        },
        std::chrono::system_clock::now());
}

std::expected<void, std::string> app_setup(AppHandle app) {
    app.state().manage(DictationStateMachine::create(app));
    auto model_manager = std::make_shared<transcription::ModelManager>();
    // The managed state keeps a share of the manager after this local pointer goes, so the object
    // handed to the detached unload task outlives this function.
    app.state().manage(model_manager);
    app.state().manage(std::make_shared<services::DownloadQueue>());
    // Neither task is awaited or kept: each runs for the life of the process.
    transcription::spawn_idle_model_unload_task(*model_manager).detach();
    // Only this instance writes these folders: what a killed one left goes.
    if (auto data_dir = app_data_dir()) {
        // The folder is captured by copy because the task may still run after app_setup has
        // returned.
        app.runtime().spawn_blocking([data_dir = *data_dir] {
            if (const std::size_t removed = remove_stale_temporaries_at_start(data_dir); removed > 0)
                logging::log_info(log_target, "[App] stale_temporaries_removed count={}", removed);
        });
    }

    const auto info = core::current_build_info();
    logging::log_info(log_target,
                      "[App] setup_started version={} bundle={} commit={} dirty={} signature={} target_arch={} "
                      "identifier={} exe={} app_data_dir={}",
                      info.marketingVersion, info.bundleVersion, info.gitCommit, info.gitDirty, info.buildSignature,
                      info.targetArch, app.shell().config().identifier, executable_path(), data_folder());

    const shell::Menu menu = application_menu(shell::default_menu(app.shell().config().product_name));
    // Returning here skips the window effects, but the objects and tasks above stay in place.
    if (auto installed = app.shell().set_app_menu(menu); !installed) return std::unexpected(installed.error());
    logging::log_info(log_target, "[App] application_menu_installed");

    if (shell::Window* main = app.shell().window("main")) apply_main_window_effects(*main);
    if (shell::Window* overlay = app.shell().window("overlay")) apply_overlay_window_effects(*overlay);
    return {};
}

void after_start(AppHandle app) {
    // Opening the microphone's stream takes the sound server's time and a
    // thread of its own: not while the first screen is being built. A
    // dictation before this warms the device itself.
    if (auto recorder = app.try_state<recorder::AppData>())
        app.runtime().spawn_blocking([recorder] { recorder::audio_warm_up_task(*recorder); });
}

void show_main_window(AppHandle app) {
    // Focus is asked for last, once the window is restored and visible. The results are dropped,
    // so a refused step does not stop the next one.
    shell::Window* main = app.shell().window("main");
    if (!main) return;
    (void)main->unminimize();
    (void)main->show();
    (void)main->set_focus();
}

bool on_close_requested(AppHandle app, std::string_view label) {
    // Other windows get false and close as usual.
    if (label != "main") return false;
    // The answer stays true even when the window is not found or hiding it fails.
    if (shell::Window* main = app.shell().window("main")) (void)main->hide();
    return true;
}

void on_app_menu_event(AppHandle app, std::string_view id) {
    if (id == show_window_item_id) show_main_window(app);
}

// What the second launch was given is not looked at.
void on_second_instance(AppHandle app, const shell::Launch&) { show_main_window(app); }

}  // namespace tovra::app
