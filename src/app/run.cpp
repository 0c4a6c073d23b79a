#include "app/run.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <format>
#include <memory>
#include <future>
#include <optional>
#include <thread>

#include "app/app_setup.h"
#include "app/dispatcher.h"
#include "app/instance_check.h"
#include "app/login_shell_path.h"
#include "app/managed_objects.h"
#include "app/platform_services.h"
#include "app/shell_plugins.h"
#include "app_handle/app_handle.h"
#include "app_handle/managed_state.h"
#include "app_handle/runtime.h"
#include "core/app_nap.h"
#include "core/build_info.h"
#include "core/runtime_config.h"
#include "core/user_grants.h"
#include "platform/linux/logind_inhibitor.h"
#include "recorder/commands.h"
#include "services/process_start.h"
#include "shell/context.h"
#include "shell/gtk_shell.h"
#include "support/logging/logging.h"
#include "support/app_paths.h"
#include "support/logging/panic.h"
#include "support/os_error.h"
#include "support/private_dirs.h"
#include "support/program_path.h"
#include "support/process_umask.h"
#include "support/thread_name.h"

namespace tovra::app {
namespace {

constexpr std::string_view log_target = "tovra_lib";
constexpr std::size_t context_stack_bytes = 8 * 1024 * 1024;

// Builds the application context on a thread with an 8 MiB stack and waits
// for it; a failure there ends the process with status 101.
shell::Context build_context_on_its_thread() {
    struct Job {
        std::optional<shell::Context> context;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, context_stack_bytes);
    pthread_t thread;
    const int created = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            set_current_thread_name("tovra-context");
            try {
                static_cast<Job*>(data)->context = shell::build_app_context();
            } catch (const std::exception& error) {
                logging::crash_log_panic_hook({.location = logging::unknown_location, .message = error.what()});
            } catch (...) {
                logging::crash_log_panic_hook(
                    {.location = logging::unknown_location, .message = logging::unknown_payload});
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (created != 0) logging::panic("unable to create thread with 8MiB stack");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("The generated application context panicked during its creation\n", stderr);
        std::fflush(nullptr);
        std::_Exit(101);
    }
    return std::move(*job.context);
}

// The application's own folders are the user's alone, also ones an earlier
// version left open to others: then nothing beneath them can be reached by
// another user, whatever its own mode.
void make_app_dirs_private() {
    for (const auto& dir : {app_data_dir(), app_config_dir(), app_cache_dir(), app_state_dir()}) {
        if (!dir) continue;
        if (auto made = make_private_dir(*dir); !made)
            logging::log_warn(log_target, "[Startup] cannot make {} private: {}", dir->string(),
                              os_error_text(made.error()));
    }
}

shell::Launch this_launch() {
    shell::Launch launch;
    std::error_code error;
    launch.cwd = std::filesystem::current_path(error).string();
    return launch;
}

}  // namespace

void run() {
    set_current_thread_name("main");

    if (auto logging = logging::setup_logging(); !logging) {
        std::fprintf(stderr, "Failed to set up logging: %s\n", logging.error().c_str());
        std::exit(1);
    }
    const auto info = core::current_build_info();
    logging::log_info(log_target, "[Build] version={} bundle={} commit={} dirty={} signature={} target_arch={}",
                      info.marketingVersion, info.bundleVersion, info.gitCommit, info.gitDirty, info.buildSignature,
                      info.targetArch);
    (void)services::process_started_at_ms();
    keep_path_replaceable();
    // The process list and the login shell start with the environment and
    // umask the application was started with; their answers are read on a
    // thread of their own, so that the window does not wait for them.
    auto instance_check = start_other_instances_check();
    logging::install_crash_log_panic_hook();
    auto login_shell = start_login_shell_path();
    hold_program_path();
    std::promise<void> instances_reported;
    std::shared_future<void> instances_checked = instances_reported.get_future().share();
    std::thread([instance_check = std::move(instance_check), login_shell = std::move(login_shell),
                 reported = std::move(instances_reported)]() mutable {
        set_current_thread_name("tovra-start-check");
        report_other_instances(std::move(instance_check));
        reported.set_value();
        apply_login_shell_path(std::move(login_shell));
        release_program_path();
    }).detach();
    // Before the shell starts WebKit's processes, which keep the umask they
    // are started with.
    use_private_umask();
    make_app_dirs_private();
    core::select_app_nap_inhibitor(std::make_unique<platform::LogindInhibitor>());

    // Everything below lives until the process ends.
    auto* runtime = new Runtime();
    auto* state = new ManagedState();
    auto recorder_data = std::make_shared<recorder::AppData>();
    state->manage(recorder_data);
    state->manage(std::make_shared<DictationRuntime>());
    state->manage(std::make_shared<DictationManager>());
    state->manage(std::make_shared<NativeShortcutManager>());

    shell::Context context = build_context_on_its_thread();
    auto* process_end = new shell::ProcessEnd();

    // The handlers reach the application through its handle, which exists
    // once the shell is built; none of them runs before that.
    auto* app = new std::optional<AppHandle>();
    // Keys are registered only once the interface runs, so the handle exists
    // before any press is posted.
    auto global_shortcuts =
        make_global_shortcuts([app](std::function<void()> work) { (**app).shell().run_on_main(std::move(work)); });
    // The person's picks of earlier runs; those the settings no longer name
    // go. An unreadable configuration drops nothing.
    auto grants = core::UserGrants::load_from_config_folder();
    if (auto config = core::read_runtime_config_from_disk(); config && *config)
        core::keep_grants_in_use(*grants, **config);
    state->manage(grants);
    shell::ShellHandlers handlers{
        .invoke = [app](shell::Invocation& call) { return app_invoke_handler(**app, call); },
        .setup = [app] { return app_setup(**app); },
        .menu_event = [app](std::string_view id) { on_app_menu_event(**app, id); },
        .close_requested = [app](std::string_view label) { return on_close_requested(**app, label); },
        .second_instance = [app](const shell::Launch& launch) { on_second_instance(**app, launch); },
        // A launch that ends still reports the instances it saw.
        .handing_over = [instances_checked] { instances_checked.wait(); },
        .started = [app] { after_start(**app); },
        .add_plugins =
            [recorder_data, process_end, name = std::string(context.config->product_name)](shell::PluginRegistry& plugins) {
                add_app_plugins(plugins, name, *recorder_data, *process_end);
            },
        .global_shortcuts = global_shortcuts,
        .grants = grants,
    };

    auto shell = shell::GtkShell::build(std::move(context), std::move(handlers), this_launch());
    if (!shell) logging::panic(std::format("Building the application failed: {}", shell.error()));
    shell::GtkShell* host = shell->release();
    app->emplace(*host, *runtime, *state);
    manage_platform_services(*state, *host, std::move(global_shortcuts));

    const int code = end_of_process(*recorder_data, *process_end, host->run());
    // No state is torn down: the process ends here.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace tovra::app
