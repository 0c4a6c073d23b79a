#include "shell/capability_table.h"

#include <algorithm>
#include <format>

namespace tovra::shell {

CapabilityTable::CapabilityTable(std::span<const Grant> grants) {
    for (const Grant& grant : grants) {
        for (std::string_view command : grant.commands) {
            std::string name = std::format("plugin:{}|{}", grant.plugin, command);
            auto it = std::ranges::find(entries_, name, &Entry::command);
            if (it == entries_.end()) it = entries_.insert(entries_.end(), Entry{std::move(name), {}});
            for (std::string_view window : grant.windows)
                if (std::ranges::find(it->windows, window) == it->windows.end()) it->windows.emplace_back(window);
        }
    }
    std::ranges::sort(entries_, {}, &Entry::command);
}

bool CapabilityTable::allows(std::string_view command, std::string_view window_label) const {
    const auto it = std::ranges::lower_bound(entries_, command, {}, &Entry::command);
    if (it == entries_.end() || it->command != command) return false;
    return std::ranges::find(it->windows, window_label) != it->windows.end();
}

std::expected<void, std::string> CapabilityTable::check(std::string_view command,
                                                        std::string_view window_label) const {
    if (allows(command, window_label)) return {};
    return std::unexpected(acl_refusal(command));
}

std::vector<std::string> CapabilityTable::commands() const {
    std::vector<std::string> names;
    for (const Entry& entry : entries_) names.push_back(entry.command);
    return names;
}

std::string acl_refusal(std::string_view command) { return std::format("Command {} not allowed by ACL", command); }

namespace {

// Window queries that both windows use to find themselves and each other.
const std::vector<std::string_view> window_queries = {
    "get_all_windows", "scale_factor",    "inner_position", "outer_position", "inner_size",
    "outer_size",      "is_fullscreen",   "is_minimized",   "is_maximized",   "is_focused",
    "is_decorated",    "is_resizable",    "is_maximizable", "is_minimizable", "is_closable",
    "is_visible",      "is_enabled",      "is_always_on_top", "title",        "theme",
    "current_monitor", "primary_monitor", "available_monitors",
};

std::vector<std::string_view> joined(std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string_view> main_only = {"main"};
const std::vector<std::string_view> both = {"main", "overlay"};

}  // namespace

const CapabilityTable& capability_table() {
    static const std::vector<CapabilityTable::Grant> grants = {
        // Both windows: identity, events, their own window, paths, the
        // capture notes (read only), logging and resource clean-up.
        {"app", {"name", "version", "identifier", "bundle_type"}, both},
        {"event", {"listen", "unlisten"}, both},
        {"event", {"emit", "emit_to"}, main_only},
        {"window", joined(window_queries, {"show", "hide", "set_always_on_top"}), both},
        {"window", {"close", "set_size", "set_min_size", "set_focus"}, main_only},
        {"webview", {"get_all_webviews"}, both},
        {"path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
         both},
        {"fs", {"exists", "read_dir", "read_file", "read_text_file", "stat"}, both},
        {"log", {"log"}, both},
        {"resources", {"close"}, both},
        // The main window alone runs settings, shortcuts, the tray,
        // permissions, notifications and the model files.
        {"fs", {"mkdir", "write_file", "write_text_file", "remove", "rename"}, main_only},
        {"autostart", {"enable", "disable", "is_enabled"}, main_only},
        {"clipboard-manager", {"read_text", "write_text"}, main_only},
        {"dialog", {"ask", "confirm", "message", "open"}, main_only},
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
        {"os", {"platform", "version", "os_type", "family", "arch", "locale"}, main_only},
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
