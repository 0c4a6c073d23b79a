#pragma once
// The desktop shell on GTK 3 and WebKitGTK: one web context shared by all
// windows (so local storage and IndexedDB are shared), the application's
// URL scheme serving the embedded files, the command and event bridge of
// every page, the application menu, the tray icon, the single instance and
// the event loop. All GTK work happens on the main thread; requests from
// other threads are queued to it.
//
// WebKit automation sessions (WebKitWebDriver) are allowed. They exist only
// when the process was started with the inspector server variable, which
// WebKitWebDriver sets; the windows' web views are then created under
// automation control so that a session can drive the main window.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/user_grants.h"
#include "platform/global_shortcuts.h"
#include "shell/context.h"
#include "shell/host.h"
#include "shell/invocation.h"
#include "shell/plugins.h"
#include "shell/single_instance.h"

namespace tovra::shell {

struct ShellHandlers {
    // The application's dispatcher: true when it took the call.
    std::function<bool(Invocation&)> invoke;
    // Runs once the windows exist; an error ends the process.
    std::function<std::expected<void, std::string>()> setup;
    // Menu items other than the standard ones.
    std::function<void(std::string_view id)> menu_event;
    // A close request of a window: true when the close must not happen.
    std::function<bool(std::string_view label)> close_requested;
    // A later launch of the application handed itself over.
    std::function<void(const Launch&)> second_instance;
    // This launch handed itself to a running instance and is about to end.
    std::function<void()> handing_over;
    // The start is over (home shows its first data, or the main window's
    // page loaded a while ago): work kept off the start may begin. Once, on
    // the main thread.
    std::function<void()> started;
    // Adds the plug-ins whose backends the application owns, as the shell
    // is built (before any page calls).
    std::function<void(PluginRegistry&)> add_plugins;
    // The system-wide keys, shared with the native shortcuts; none: the
    // pages have no global shortcuts.
    std::shared_ptr<platform::GlobalShortcuts> global_shortcuts;
    // What the person picked in the file dialog: roots of the pages' file
    // access besides the application's folders; the open dialog adds to
    // it. None: the pages reach the application's folders only.
    std::shared_ptr<core::UserGrants> grants;
};

class GtkShell final : public Host {
public:
    // Builds the application. A later launch hands its arguments to the
    // running instance here and the process ends (status 0). Otherwise GTK
    // starts and the tray icon is created; fails when GTK cannot start.
    static std::expected<std::unique_ptr<GtkShell>, std::string> build(Context context, ShellHandlers handlers,
                                                                      Launch launch);
    ~GtkShell() override;

    // Runs the event loop: when it is ready the configured windows are
    // created and the set-up hook runs. Returns the loop's exit code.
    int run();

    const AppConfig& config() const override;
    Window* window(std::string_view label) override;
    std::vector<std::string> window_labels() const override;
    void emit(std::string_view event, std::string payload_json) override;
    void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
    Status set_app_menu(const Menu& menu) override;
    void run_on_main(std::function<void()> function) override;
    void exit(int code) override;

    struct Impl;

private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovra::shell
