/*
 * Builds the application around one shared Impl, runs the GTK main loop and carries calls and
 * events between the pages and the native side. build claims the single instance, starts GTK and
 * registers the plug-ins; run then creates the web context and the windows once the application is
 * activated, and takes everything down in order after the loop ends. A page's call passes from
 * handle_message through a router to a plug-in or the application, and its answer returns through
 * post_to_main. Events take the opposite way, through deliver, to the windows that listen for
 * them. Window, timer and source state in Impl has no lock here, so it belongs to the main thread.
 */
#include "shell/gtk_shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <format>
#include <optional>
#include <thread>

#include "platform/linux/child_processes.h"
#include "platform/linux/gio_launcher.h"
#include "platform/linux/libnotify_notifications.h"
#include "platform/linux/uname_os_info.h"
#include "platform/linux/xdg_directories.h"
#include "shell/gtk_app_menu.h"
#include "shell/gtk_dialogs.h"
#include "shell/gtk_shell_impl.h"
#include "shell/gtk_system_clipboard.h"
#include "shell/gtk_uri_scheme.h"
#include "shell/js_bridge.h"
#include "shell/main_loop.h"
#include "shell/plugins.h"
#include "shell/plugins/clipboard_manager_plugin.h"
#include "shell/plugins/dialog_plugin.h"
#include "shell/plugins/fs_plugin.h"
#include "shell/plugins/global_shortcut_plugin.h"
#include "shell/plugins/image_plugin.h"
#include "shell/plugins/menu_plugin.h"
#include "shell/plugins/notification_plugin.h"
#include "shell/plugins/opener_plugin.h"
#include "shell/plugins/os_plugin.h"
#include "shell/plugins/path_plugin.h"
#include "shell/plugins/resources_plugin.h"
#include "shell/plugins/tray_plugin.h"
#include "shell/plugins/webview_plugin.h"
#include "shell/plugins/window_plugin.h"
#include "shell/tray.h"
#include "support/app_paths.h"
#include "support/json/writer.h"
#include "support/logging/logging.h"
#include "support/logging/panic.h"

namespace tovra::shell {
namespace {

constexpr std::string_view log_target = "tovra_lib::shell";
// Set to 1 by the end-to-end harness alone; WebKit automation stays off
// otherwise.
constexpr const char* automation_variable = "TOVRA_E2E_ALLOW_AUTOMATION";
// From the main page's load to the end of the start when home does not mark
// it (another screen shows first).
constexpr guint settle_after_load_ms = 2000;

// Set at the start of build. Until then it holds the id of no thread, so on_main_thread is false
// everywhere.
std::thread::id main_thread;

}  // namespace

// Compares with the thread that called build, which must therefore be the one that calls run.
bool on_main_thread() { return std::this_thread::get_id() == main_thread; }

// Queues the function to the main loop.
void post_to_main(std::function<void()> function) {
    // The function is moved to the heap because GLib passes on only a plain pointer; the destroy
    // callback below frees it after the call. GLib calls it at once, before post_to_main returns,
    // when the calling thread already owns the main context, as code run by the loop does. Callers
    // must not count on it running later.
    auto* boxed = new std::function<void()>(std::move(function));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Ends the source after one call; otherwise the same function would be run again and
            // again.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Closed windows stay in the list, so they are passed over here. The pointer is borrowed from the
// list, and null means that no open window has the label.
WebWindow* GtkShell::Impl::find(std::string_view label) {
    for (auto& window : windows)
        if (!window->closed() && window->label() == label) return window.get();
    return nullptr;
}

void GtkShell::Impl::create_web_context() {
    // One persistent store for every window, under the application's own
    // data and cache folders.
    const auto data = app_data_dir();
    // With a data folder but no cache folder, the cache goes beside the data: "/d/webview" gets
    // "/d/webview-cache". Without a data folder neither path is used, and the ephemeral store
    // below keeps nothing after the exit.
    const auto cache = app_cache_dir();
    const std::string data_dir = data ? (*data / "webview").string() : std::string();
    const std::string cache_dir = cache ? (*cache / "webview").string() : data_dir + "-cache";
    WebKitWebsiteDataManager* manager =
        data ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                               cache_dir.c_str(), nullptr)
             : webkit_website_data_manager_new_ephemeral();
    web_context = webkit_web_context_new_with_website_data_manager(manager);
    // The web context holds its own reference to the manager, so ours can go.
    g_object_unref(manager);
    // The web processes run inside bubblewrap's sandbox. Where bubblewrap
    // cannot work (in the build environment's chroot "/" is no mount point,
    // so it cannot set up its mount namespace) WebKit's own switch
    // WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 turns it off; scripts/run
    // and the end-to-end tests set it only where bubblewrap fails.
    webkit_web_context_set_sandbox_enabled(web_context, TRUE);

    // Must come before create_windows, whose pages are loaded through this scheme.
    register_app_scheme(web_context, context.assets);

    // Automation hands the whole page to whoever reaches the inspector
    // server, so only the end-to-end harness turns it on.
    const char* allowed = std::getenv(automation_variable);
    // Only the exact value "1" counts; "true" or "yes" leave automation off.
    const bool automation_allowed = allowed != nullptr && std::string_view(allowed) == "1";
    // True only when the inspector server's variable is set as well; the context's permission
    // below depends on the first variable alone.
    automation = automation_allowed && std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
    webkit_web_context_set_automation_allowed(web_context, automation_allowed ? TRUE : FALSE);
    g_signal_connect(web_context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         auto* impl = static_cast<Impl*>(self);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, std::string(impl->context.config->product_name).c_str());
                         webkit_application_info_set_version(info, 1, 0, 0);
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         // A session asks for a web view to drive and is given the existing main
                         // window's instead of a new one; null when that window is closed.
                         g_signal_connect(session, "create-web-view",
                                          G_CALLBACK(+[](WebKitAutomationSession*, gpointer owner) -> WebKitWebView* {
                                              WebWindow* main = static_cast<Impl*>(owner)->find("main");
                                              return main ? main->view() : nullptr;
                                          }),
                                          impl);
                     }),
                     this);
}

void GtkShell::Impl::create_windows() {
    // The list is completed before the first page loads, so that an early call from one page can
    // already find the other windows.
    for (const WindowConfig& config : context.config->windows) windows.push_back(std::make_unique<WebWindow>(*this, config));
    for (auto& window : windows) window->load();
}

// Answers one call of a page. The reply and the script context are kept alive by references of
// their own, since the answer may come long after this method has returned.
void GtkShell::Impl::handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply) {
    // The reply is answered on the main thread, whichever thread answers.
    webkit_script_message_reply_ref(reply);
    JSCContext* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    // The envelope is made on the answering thread: a large answer costs
    // the main thread only its hand-over to the page.
    auto finish = [reply, js](Answer answer) {
        post_to_main([reply, js, envelope = reply_envelope(answer.ok, answer.json)] {
            JSCValue* text = jsc_value_new_string(js, envelope.c_str());
            webkit_script_message_reply_return_value(reply, text);
            g_object_unref(text);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    };

    // Starts as a failure, so a message that is not a string is refused without being parsed.
    std::expected<Invocation, std::string> call = std::unexpected(std::string("malformed call"));
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        call = parse_call_message(text);
        g_free(text);
    }
    if (!call) {
        // No command name is known yet, hence the empty one; the page still gets its refusal.
        Reply(std::string(), finish).reject(call.error());
        return;
    }
    Invocation invocation = std::move(*call);
    // The label comes from the window that received the message and is set after parsing, so a
    // page cannot pass for another window by what it sends.
    invocation.window_label = std::string(window.label());
    invocation.reply = Reply(invocation.command, finish);
    // Read anew for each call, because a window may have moved to another address. It is null
    // before anything was loaded, which counts as not being an application page.
    const char* uri = webkit_web_view_get_uri(window.view());
    const Router router{*context.capabilities, plugins, *host, listeners, handlers.invoke,
                        [this](std::move_only_function<void()> job) { plugin_worker.post(std::move(job)); }};
    router.route(std::move(invocation), uri && is_app_url(uri));
}

// Must run on the main thread. An event for a closed window, or for one that does not listen, is
// dropped and not kept for later.
void GtkShell::Impl::deliver(std::string_view label, std::string_view event, const std::string& payload) {
    WebWindow* window = find(label);
    if (window && listeners.listens(label, event)) window->evaluate(event_delivery_script(event, payload));
}

// The pages' local storage lives in WebKit's network process, which writes
// it to disk in batches and last of all when its connection to this process
// closes. In the sandbox it ends together with this process, so anything a
// page stored just before the exit would be lost: the web views and their
// context go first, and the main loop runs until the web processes have
// ended of themselves (for a few seconds at most).
void GtkShell::Impl::end_web_processes() {
    // No page is made any more.
    start_over = true;
    // With start_over already set, neither a late page load nor the timer can call ensure_page or
    // the started handler while the windows are being destroyed.
    if (settle_timer != 0) g_source_remove(std::exchange(settle_timer, 0));
    for (auto& window : windows) window->destroy();
    if (web_context) g_object_unref(std::exchange(web_context, nullptr));
    const auto web_process_left = [] {
        // Looks at this process's running children by name; "bwrap" is the sandbox wrapper around
        // the web processes.
        return std::ranges::any_of(platform::running_children(), [](const platform::ChildProcess& child) {
            return child.name.starts_with("WebKit") || child.name == "bwrap";
        });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (web_process_left()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            logging::log_warn(log_target, "[Window] the web processes did not end before the exit");
            return;
        }
        // Handles whatever is pending without blocking, since the closing connections need the
        // loop to turn. The 10 ms pause then keeps the wait from using a whole processor: about
        // 300 rounds at most in the 3 seconds.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10'000);
    }
}

// Called by exit and again by run after the loop; setting listen_fd to -1 makes the second call do
// nothing.
void GtkShell::Impl::stop_taking_launches() {
    if (listen_fd < 0) return;
    // The source goes before the descriptor is closed, or the loop would go on polling a closed
    // number that another file could take over.
    if (second_launch_source != 0) g_source_remove(second_launch_source);
    second_launch_source = 0;
    if (const auto path = single_instance_socket_path()) stop_listening(listen_fd, *path);
    else ::close(listen_fd);
    listen_fd = -1;
}

void GtkShell::Impl::start_settled() {
    // Only the first call gets past this line, whether it comes from the timer or from elsewhere.
    if (std::exchange(start_over, true)) return;
    if (settle_timer != 0) g_source_remove(std::exchange(settle_timer, 0));
    for (auto& window : windows) window->ensure_page();
    if (handlers.started) handlers.started();
}

// One timer at most: another load while it runs does not push the end of the start further away,
// and none is begun once the start is over.
void GtkShell::Impl::settle_start_later() {
    if (start_over || settle_timer != 0) return;
    settle_timer = g_timeout_add(
        settle_after_load_ms,
        [](gpointer self) -> gboolean {
            auto* impl = static_cast<Impl*>(self);
            // Cleared first, so that start_settled does not try to remove the source that is
            // running right now.
            impl->settle_timer = 0;
            impl->start_settled();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkShell::Impl::watch_second_launches() {
    // A separate instance has no listening socket and so nothing to watch.
    if (listen_fd < 0) return;
    second_launch_source = g_unix_fd_add(
        listen_fd, G_IO_IN,
        [](gint fd, GIOCondition, gpointer self) -> gboolean {
            auto* impl = static_cast<Impl*>(self);
            // SOCK_CLOEXEC keeps the connection out of programs started later. A failed accept is
            // passed over and the watch stays.
            const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) return G_SOURCE_CONTINUE;
            // This runs on the main thread, where waiting holds up every window, hence the limit
            // of one second.
            auto launch = receive_launch(connection, std::chrono::milliseconds(1000));
            // The launch is acknowledged and its connection closed before the handler runs, so the
            // other process need not wait for the handler's work.
            if (launch) acknowledge_launch(connection);
            ::close(connection);
            if (!launch) {
                logging::log_warn(log_target, "[Instance] ignored a launch message: {}", launch.error());
                return G_SOURCE_CONTINUE;
            }
            if (impl->handlers.second_instance) impl->handlers.second_instance(*launch);
            return G_SOURCE_CONTINUE;
        },
        this);
}

// Impl keeps the shell's plain address for the router. The shell is made on the heap by build and
// must stay at that address.
GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) { impl_->host = this; }

// Defined here because unique_ptr can delete Impl only where its full type is known.
GtkShell::~GtkShell() = default;

// The claim comes before GTK is started, so a launch that is handed over ends without opening the
// display. What the plug-ins share lives in Impl, whose address stays the same when its unique_ptr
// moves into the shell; that is why lambdas may keep plain pointers to it.
std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::build(Context context, ShellHandlers handlers,
                                                                      Launch launch) {
    main_thread = std::this_thread::get_id();
    const auto socket_path = single_instance_socket_path();
    // Without a socket path the application still runs, as a separate instance with no descriptor
    // (-1).
    const InstanceClaim claim = socket_path ? claim_single_instance(*socket_path, launch)
                                            : InstanceClaim{.kind = InstanceClaim::Kind::separate,
                                                            .listen_fd = -1,
                                                            .detail = socket_path.error()};
    if (claim.kind == InstanceClaim::Kind::handed_over) {
        if (handlers.handing_over) handlers.handing_over();
        // _Exit does not flush the C streams, so buffered output would be lost without this.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    if (claim.kind == InstanceClaim::Kind::separate)
        logging::log_warn(log_target, "[Instance] running as a separate instance: {}", claim.detail);

    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("GTK could not open the display"));
    g_set_prgname("tovra");
    g_set_application_name(std::string(context.config->product_name).c_str());

    auto impl = std::make_unique<Impl>();
    // From here on the configuration and the handlers must be read through impl, as the parameters
    // have been moved from.
    impl->context = std::move(context);
    impl->handlers = std::move(handlers);
    impl->listen_fd = claim.listen_fd;
    register_builtin_plugins(impl->plugins);
    register_window_plugin(impl->plugins);
    register_webview_plugin(impl->plugins);
    register_os_plugin(impl->plugins, platform::uname_os_info());
    register_path_plugin(impl->plugins, std::make_shared<platform::XdgDirectories>());
    // The same scope goes to the file and the opener plug-ins, so both judge paths by the same
    // roots.
    const PathScope file_scope(application_roots(impl->handlers.grants));
    register_fs_plugin(impl->plugins, file_scope, impl->resources);
    register_opener_plugin(impl->plugins, file_scope, std::make_shared<platform::GioLauncher>());
    register_resources_plugin(impl->plugins, impl->resources);
    register_clipboard_manager_plugin(impl->plugins, impl->clipboard);
    if (impl->handlers.add_plugins) impl->handlers.add_plugins(impl->plugins);
    register_global_shortcut_plugin(impl->plugins, impl->handlers.global_shortcuts);
    // The parent is looked up by label for each dialog, so a window that has closed since then
    // gives null and not a stale pointer.
    register_dialog_plugin(impl->plugins, std::make_shared<GtkDialogs>([shell = impl.get()](std::string_view label) {
        WebWindow* window = shell->find(label);
        return window && !window->closed() ? GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window->view()))) : nullptr;
    }), [grants = impl->handlers.grants](const std::string& path, core::GrantAccess access) {
        if (!grants) return;
        // A grant that fails is only logged; the callback returns nothing to the plug-in.
        if (auto added = grants->add(path, access); !added)
            logging::log_warn(log_target, "[Grants] the pick of {} gives no access: {}", path, added.error());
    });
    register_notification_plugin(impl->plugins, std::make_shared<platform::LibnotifyNotifications>(
                                                    std::string(impl->context.config->product_name)));
    // The socket claimed above already keeps the application to one instance, so GApplication's
    // own uniqueness is switched off.
    impl->application =
        gtk_application_new(std::string(impl->context.config->identifier).c_str(), G_APPLICATION_NON_UNIQUE);
    impl->tray = TrayIcon::create(impl->context.config->tray);
    // Holds a plain pointer to the configured tray, so that icon must be created first and outlive
    // its use here. The callback makes the further icons that are asked for by id.
    impl->tray_resources = std::make_shared<TrayResources>(impl->resources, impl->tray.get(), [](const std::string& id) {
        return std::expected<std::unique_ptr<TrayBackend>, std::string>(TrayIcon::create({.id = id, .tooltip = ""}));
    });
    register_tray_plugin(impl->plugins, impl->tray_resources);
    register_menu_plugin(impl->plugins, impl->tray_resources);
    register_image_plugin(impl->plugins, impl->tray_resources);
    return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
}

int GtkShell::run() {
    Impl& impl = *impl_;
    g_signal_connect(impl.application, "activate", G_CALLBACK(+[](GtkApplication* application, gpointer self) {
                         auto* shell = static_cast<Impl*>(self);
                         // GApplication can be activated more than once; the windows and the web
                         // context are to be made only the first time.
                         if (std::exchange(shell->activated, true)) return;
                         // Quitting is explicit (the Quit item, the interface's
                         // own quit); hidden and closed windows do not end it.
                         g_application_hold(G_APPLICATION(application));
                         shell->menubar = g_menu_new();
                         gtk_application_set_menubar(application, G_MENU_MODEL(shell->menubar));
                         // The order matters: windows need the web context, and the set-up hook
                         // comes last because it expects the windows to exist.
                         shell->create_web_context();
                         shell->create_windows();
                         shell->watch_second_launches();
                         if (shell->handlers.setup)
                             if (auto done = shell->handlers.setup(); !done)
                                 logging::panic(std::format("Failed to setup app: {}", done.error()));
                     }),
                     &impl);
    // No arguments are passed on, so GApplication does not try to interpret the command line.
    const int status = g_application_run(G_APPLICATION(impl.application), 0, nullptr);
    // Does nothing after exit, but covers a loop that ended in another way. Launches are refused
    // before the wait for the web processes, during which the loop still turns and could accept
    // one.
    impl.stop_taking_launches();
    impl.end_web_processes();
    // The process ends with _Exit, which runs no destructor: the icon folders
    // of the configured tray and of those the pages made would stay behind
    // in the temporary folder.
    impl.resources.clear();
    impl.tray.reset();
    // A code other than 0 given to exit wins: exit(3) returns 3, while exit(0) returns the loop's
    // own status.
    return impl.exit_code != 0 ? impl.exit_code : status;
}

const AppConfig& GtkShell::config() const { return *impl_->context.config; }

Window* GtkShell::window(std::string_view label) { return impl_->find(label); }

// Closed windows are left out, as in find, so each label listed here can be looked up at that
// moment.
std::vector<std::string> GtkShell::window_labels() const {
    std::vector<std::string> labels;
    for (const auto& window : impl_->windows)
        if (!window->closed()) labels.emplace_back(window->label());
    return labels;
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
    // The name is copied because the caller's view may be gone by the time the loop runs this. The
    // windows are walked on the main thread, and deliver looks each one up again by label, which
    // leaves out the closed ones.
    post_to_main([impl = impl_.get(), event = std::string(event), payload = std::move(payload_json)] {
        for (const auto& window : impl->windows) impl->deliver(window->label(), event, payload);
    });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
    // The label is resolved only when this runs, so a window that closed in the meantime gets
    // nothing.
    post_to_main([impl = impl_.get(), label = std::string(label), event = std::string(event),
                  payload = std::move(payload_json)] { impl->deliver(label, event, payload); });
}

// Goes straight to the menu code without post_to_main, and reports success in every case.
Status GtkShell::set_app_menu(const Menu& menu) {
    replace_app_menu(*impl_, menu);
    return {};
}

void GtkShell::run_on_main(std::function<void()> function) { post_to_main(std::move(function)); }

void GtkShell::exit(int code) {
    post_to_main([impl = impl_.get(), code] {
        // Stored before the quit, because run reads it once the loop has returned. Launches are
        // refused at once, so that a new one is not handed to an instance that is ending.
        impl->exit_code = code;
        impl->stop_taking_launches();
        g_application_quit(G_APPLICATION(impl->application));
    });
}

}  // namespace tovra::shell
