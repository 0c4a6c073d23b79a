#pragma once
// The GTK shell's state, shared by the shell, its windows and its menu bar.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/gtk_shell.h"
#include "shell/gtk_system_clipboard.h"
#include "shell/gtk_web_window.h"
#include "shell/main_loop.h"
#include "shell/plugin_worker.h"
#include "shell/plugins.h"
#include "shell/plugins/resource_table.h"
#include "shell/plugins/tray_resources.h"
#include "shell/tray.h"

namespace tovra::shell {

struct GtkShell::Impl {
    Context context;
    ShellHandlers handlers;
    GtkApplication* application = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool automation = false;
    std::vector<std::unique_ptr<WebWindow>> windows;
    std::unique_ptr<TrayIcon> tray;
    // Everything the pages made (menus, images, trays, open files), by the
    // window that made it.
    ResourceTable resources;
    // The tray, menu and image plug-ins' view of it.
    std::shared_ptr<TrayResources> tray_resources;
    EventListeners listeners;
    PluginRegistry plugins;
    // Runs the plug-in commands that can take long (file work).
    PluginWorker plugin_worker{2};
    GtkSystemClipboard clipboard{post_to_main};
    GtkShell* host = nullptr;
    int listen_fd = -1;
    guint second_launch_source = 0;
    bool activated = false;
    bool start_over = false;
    guint settle_timer = 0;
    int exit_code = 0;
    GMenu* menubar = nullptr;
    std::vector<std::string> menu_actions;
    std::map<std::string, std::string> menu_ids;  // action name -> item id

    WebWindow* find(std::string_view label);
    void create_web_context();
    void create_windows();
    void handle_message(WebWindow& window, JSCValue* value, WebKitScriptMessageReply* reply);
    void deliver(std::string_view label, std::string_view event, const std::string& payload);
    void watch_second_launches();
    // As the application begins to end: later launches start anew.
    void stop_taking_launches();
    // The start is over: home shows its first data. The windows that started
    // hidden get their pages and the application its deferred work. Once.
    void start_settled();
    // The main window's page has loaded: the start counts as over a little
    // later if home does not say so first (the page shows another screen).
    void settle_start_later();
    void end_web_processes();
};

}  // namespace tovra::shell
