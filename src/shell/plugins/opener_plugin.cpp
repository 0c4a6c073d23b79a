/*
 * Checks what a page wants opened and hands it to the launcher as a URI. Web and mail addresses
 * pass a prefix test, while paths go through the scope and the link check in openable, then become
 * file URIs. Handlers return the first error they meet, and the launcher is called only after the
 * checks have passed.
 */
#include "shell/plugins/opener_plugin.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <format>
#include <set>

#include "shell/plugins/plugin_args.h"

namespace tovra::shell {
namespace fs = std::filesystem;

namespace {

bool admitted_url(std::string_view url) {
    static constexpr std::array<std::string_view, 4> prefixes{"https://", "http://", "mailto:", "tel:"};
    return std::ranges::any_of(prefixes, [&](std::string_view prefix) { return url.starts_with(prefix); });
}

// Opening with a program the page names would run that program.
std::expected<void, std::string> no_program(const nlohmann::json& args) {
    // An explicit null counts the same as leaving `with` out.
    if (const auto with = args.find("with"); with != args.end() && !with->is_null())
        return std::unexpected(std::string("opening with a named program is not supported"));
    return {};
}

std::expected<std::string, std::string> file_uri(const fs::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) {
        std::string message = error != nullptr ? error->message : "invalid path";
        // The message is copied first because clearing the error frees its text.
        g_clear_error(&error);
        return std::unexpected(std::format("failed to open {}: {}", path.string(), message));
    }
    std::string text(uri);
    // GLib allocated this string, so it has to be released with g_free once copied.
    g_free(uri);
    return text;
}

// The default application follows a link; so a link is not opened at all.
// The path is looked at beneath its root, so a link on the way that leads
// out is refused; the program that opens it gets the name, not a descriptor.
std::expected<fs::path, std::string> openable(const PathScope& scope, std::string_view text) {
    auto path = scope.admit(text, PathAccess::read);
    if (!path) return std::unexpected(path.error());
    auto status = path->status();
    // A path that does not exist passes this step, leaving the launcher to report it; any other
    // failure to read the status ends the call.
    if (!status && status.error() != ENOENT) return std::unexpected(path_failure("open", path->path(), status.error()));
    if (status && S_ISLNK(status->st_mode))
        return std::unexpected(std::format("forbidden path: {} is a symbolic link, which is not followed", text));
    return path->path();
}

// Accepts the result of file_uri as it is, so a failed conversion comes back as the command's
// error without reaching the launcher.
PluginResult launch(platform::Launcher& launcher, const std::expected<std::string, std::string>& uri) {
    if (!uri) return std::unexpected(uri.error());
    if (auto opened = launcher.open_uri(*uri); !opened) return std::unexpected(opened.error());
    return nullptr;
}

}  // namespace

void register_opener_plugin(PluginRegistry& registry, PathScope scope, std::shared_ptr<platform::Launcher> launcher) {
    registry.add("plugin:opener|open_url", [launcher](PluginCall& call) -> PluginResult {
        auto url = required_string(call.args, "url");
        if (!url) return std::unexpected(url.error());
        if (!admitted_url(*url)) return std::unexpected(std::format("Not allowed to open url {}", *url));
        if (auto plain = no_program(call.args); !plain) return std::unexpected(plain.error());
        return launch(*launcher, *url);
    });
    registry.add("plugin:opener|open_path", [scope, launcher](PluginCall& call) -> PluginResult {
        auto text = required_string(call.args, "path");
        if (!text) return std::unexpected(text.error());
        if (auto plain = no_program(call.args); !plain) return std::unexpected(plain.error());
        auto path = openable(scope, *text);
        if (!path) return std::unexpected(path.error());
        return launch(*launcher, file_uri(*path));
    });
    // Shows each item's folder; a file manager that could select the item
    // is not assumed.
    registry.add("plugin:opener|reveal_item_in_dir", [scope, launcher](PluginCall& call) -> PluginResult {
        // A `paths` list takes precedence, and `path` is read only when there is no such list. An
        // empty list opens nothing and still succeeds.
        std::vector<std::string> items;
        if (const auto paths = call.args.find("paths"); paths != call.args.end() && paths->is_array()) {
            for (const auto& item : *paths) {
                if (!item.is_string()) return std::unexpected(std::string("`paths` must be a list of paths"));
                items.push_back(item.get<std::string>());
            }
        } else {
            auto path = required_string(call.args, "path");
            if (!path) return std::unexpected(path.error());
            items.push_back(*path);
        }
        // The set removes duplicates: /a/x and /a/y open /a once. It is filled completely before
        // any launch, so one refused item means that no folder opens.
        std::set<fs::path> folders;
        for (const auto& item : items) {
            auto path = scope.admit(item, PathAccess::read);
            if (!path) return std::unexpected(path.error());
            // The folder is admitted in its own right, since permission for an item does not by
            // itself cover its parent.
            auto folder = openable(scope, path->path().parent_path().string());
            if (!folder) return std::unexpected(folder.error());
            folders.insert(*folder);
        }
        // Stops at the first folder that fails to open; those launched before it stay open.
        for (const auto& folder : folders)
            if (auto opened = launch(*launcher, file_uri(folder)); !opened) return opened;
        return nullptr;
    });
}

}  // namespace tovra::shell
