#include "shell/capability_table.h"

#include <algorithm>
#include <format>

namespace tovra::shell {

CapabilityTable::CapabilityTable(std::span<const Grant> grants) {
    for (const Grant& grant : grants) {
        for (std::string_view command : grant.commands) {
            std::string name = grant.plugin == application ? std::string(command)
                                                           : std::format("plugin:{}|{}", grant.plugin, command);
            auto entry = std::ranges::find(entries_, name, &Entry::command);
            if (entry == entries_.end()) entry = entries_.insert(entries_.end(), Entry{std::move(name), {}});
            for (std::string_view window : grant.windows) {
                auto caller = std::ranges::find(entry->callers, window, &Access::window);
                if (caller == entry->callers.end())
                    caller = entry->callers.insert(entry->callers.end(), Access{std::string(window), {}});
                for (std::string_view target : grant.targets)
                    if (std::ranges::find(caller->targets, target) == caller->targets.end())
                        caller->targets.emplace_back(target);
            }
        }
    }
    std::ranges::sort(entries_, {}, &Entry::command);
}

const CapabilityTable::Access* CapabilityTable::find(std::string_view command, std::string_view window_label) const {
    const auto entry = std::ranges::lower_bound(entries_, command, {}, &Entry::command);
    if (entry == entries_.end() || entry->command != command) return nullptr;
    const auto caller = std::ranges::find(entry->callers, window_label, &Access::window);
    return caller == entry->callers.end() ? nullptr : &*caller;
}

bool CapabilityTable::allows(std::string_view command, std::string_view window_label) const {
    return find(command, window_label) != nullptr;
}

bool CapabilityTable::allows_on(std::string_view command, std::string_view window_label,
                                std::string_view target_label) const {
    const Access* caller = find(command, window_label);
    if (!caller) return false;
    return target_label == window_label || std::ranges::find(caller->targets, target_label) != caller->targets.end();
}

bool CapabilityTable::knows(std::string_view command) const {
    const auto entry = std::ranges::lower_bound(entries_, command, {}, &Entry::command);
    return entry != entries_.end() && entry->command == command;
}

std::expected<void, std::string> CapabilityTable::check(std::string_view command,
                                                        std::string_view window_label) const {
    if (allows(command, window_label)) return {};
    return std::unexpected(acl_refusal(command));
}

std::expected<void, std::string> CapabilityTable::check_on(std::string_view command, std::string_view window_label,
                                                           std::string_view target_label) const {
    if (allows_on(command, window_label, target_label)) return {};
    return std::unexpected(acl_refusal(command));
}

std::vector<std::string> CapabilityTable::commands() const {
    std::vector<std::string> names;
    for (const Entry& entry : entries_) names.push_back(entry.command);
    return names;
}

std::vector<std::string> CapabilityTable::commands_of(std::string_view window_label) const {
    std::vector<std::string> names;
    for (const Entry& entry : entries_)
        if (std::ranges::contains(entry.callers, window_label, &Access::window)) names.push_back(entry.command);
    return names;
}

std::string acl_refusal(std::string_view command) { return std::format("Command {} not allowed by ACL", command); }

namespace {

// Window queries that both windows use to find themselves and each other,
// and the maximize toggle of a page's drag area.
const std::vector<std::string_view> window_queries = {
    "get_all_windows", "scale_factor",    "inner_position", "outer_position", "inner_size",
    "outer_size",      "is_fullscreen",   "is_minimized",   "is_maximized",   "is_focused",
    "is_decorated",    "is_resizable",    "is_maximizable", "is_minimizable", "is_closable",
    "is_visible",      "is_enabled",      "is_always_on_top", "title",        "theme",
    "current_monitor", "primary_monitor", "available_monitors", "monitor_from_point", "cursor_position",
    "internal_toggle_maximize",
};

std::vector<std::string_view> joined(std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string_view> main_only = {"main"};
const std::vector<std::string_view> both = {"main", "overlay"};
const std::vector<std::string_view> overlay = {"overlay"};
const std::vector<std::string_view> no_window = {};
constexpr std::string_view application = CapabilityTable::application;

}  // namespace

const CapabilityTable& capability_table() {
    static const std::vector<CapabilityTable::Grant> grants = {
        // Both windows: the dictation status they show and the diagnostics
        // log every screen writes to.
        {application, {"get_dictation_runtime_state", "log_local_analytics_event"}, both},
        // The main window: exactly the commands its screens call. A new
        // call from the interface is a new line here.
        // Dictation, from the home screen, the shortcuts and the tray.
        {application,
         {"start_dictation", "stop_dictation", "cancel_dictation", "stop_native_dictation", "toggle_native_dictation",
          "set_dictation_runtime_state", "simulate_enter_keystroke"},
         main_only},
        // The recorder's state and input devices.
        {application, {"get_current_recording_id", "enumerate_recording_devices"}, main_only},
        // Model files: the check and the download of a model card.
        {application, {"check_local_model_file", "download_model_file", "cancel_model_download"}, main_only},
        // Capture notes: all of a folder read in one call, written whole and
        // deleted by name.
        {application, {"read_markdown_files", "write_markdown_files", "delete_files_in_directory"}, main_only},
        // Settings pushed to the native side, and its shortcuts reloaded.
        {application, {"write_runtime_config", "reload_native_global_shortcuts"}, main_only},
        // Set-up and permissions.
        {application,
         {"check_app_translocation", "get_fn_key_listener_readiness", "open_mac_privacy_pane",
          "repair_accessibility_permissions_if_needed"},
         main_only},
        // The ffmpeg version check (the only command line it accepts).
        {application, {"execute_command"}, main_only},
        // The diagnostics screen.
        {application, {"get_local_analytics_log_path", "get_local_analytics_directory_path", "clear_local_analytics_log"},
         main_only},
        // The application's commands that no screen calls: starting and
        // signalling programs, the recorder's and the language model's own
        // commands, what is only counted or read natively, and what runs
        // without a page. They
        // stay known, so a page asking for one is told it is not allowed.
        {application,
         {"allow_app_nap",
          "cancel_native_dictation",
          "cancel_recording",
          "close_recording_session",
          "count_markdown_files",
          "fm_clean_ramble",
          "fm_list",
          "fm_prompt",
          "get_build_info",
          "get_fm_capability",
          "init_recording_session",
          "initialize_fn_key_listener",
          "prevent_app_nap",
          "read_runtime_config",
          "reset_tcc_permissions",
          "send_sigint",
          "spawn_command",
          "start_native_dictation",
          "start_recording",
          "stop_recording",
          "sync_native_dictation_idle",
          "transcribe_audio_parakeet",
          "transcribe_audio_whisper",
          "unregister_native_global_shortcuts",
          "write_text"},
         no_window},

        // Both windows listen to events.
        {"event", {"listen", "unlisten"}, both},
        // The main window: identity, events to the overlay, its own window
        // (showing, hiding and closing the overlay too), paths, the capture
        // notes (read only), logging and resource clean-up. The Web
        // Inspector is granted to no page.
        {"app", {"name", "version", "identifier", "bundle_type"}, main_only},
        {"event", {"emit", "emit_to"}, main_only},
        {"window", joined(window_queries, {"show", "hide", "set_always_on_top", "close"}), main_only, {"overlay"}},
        {"window", {"set_size", "set_min_size", "set_focus", "set_theme"}, main_only},
        {"webview", {"get_all_webviews", "webview_position", "webview_size"}, main_only},
        {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         main_only},
        {"fs", {"exists", "read_dir", "read_file", "read_text_file", "stat"}, main_only},
        {"log", {"log"}, main_only},
        {"resources", {"close"}, main_only},
        // The main window alone runs settings, shortcuts, the tray,
        // permissions, notifications and the model files.
        {"fs", {"mkdir", "write_file", "write_text_file", "remove", "rename"}, main_only},
        {"autostart", {"enable", "disable", "is_enabled"}, main_only},
        {"clipboard-manager", {"read_text", "write_text"}, main_only},
        {"dialog", {"ask", "confirm", "message", "open", "save"}, main_only},
        {"global-shortcut", {"register", "unregister", "unregister_all", "is_registered"}, main_only},
        {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, main_only},
        {"macos-permissions",
         {"check_accessibility_permission", "request_accessibility_permission", "check_microphone_permission",
          "request_microphone_permission"},
         main_only},
        {"menu",
         {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "text", "set_text",
          "is_enabled", "set_enabled", "set_accelerator", "is_checked", "set_checked", "set_icon"},
         main_only},
        {"notification",
         {"is_permission_granted", "request_permission", "permission_state", "notify", "show", "cancel",
          "get_active", "remove_active"},
         main_only},
        {"opener", {"open_url", "open_path"}, main_only},
        {"os", {"platform", "version", "os_type", "family", "arch", "locale", "exe_extension"}, main_only},
        {"process", {"exit", "restart"}, main_only},
        {"tray",
         {"new", "get_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
          "set_icon_as_template", "set_show_menu_on_left_click"},
         main_only},
    };
    static const CapabilityTable table(grants);
    return table;
}

}  // namespace tovra::shell
