/*
 * Answers a page's path questions with a string, a boolean or an error text. Registration puts one
 * handler per command into the registry; a handler reads its arguments from the call, turns a bad
 * one into an error and keeps nothing between calls. Folders named by number come from the shared
 * Directories object, `resolve` starts at the process's current folder, and the other commands
 * work on the text alone. `resolve`, `join` and `normalize` end in the same normal form, while
 * `dirname`, `extname` and `basename` first drop trailing separators.
 */
#include "shell/plugins/path_plugin.h"

#include <filesystem>
#include <format>
#include <system_error>

namespace tovra::shell {
namespace {

namespace fs = std::filesystem;

// As the page's path module answers: "." for the empty path, and a
// trailing separator only where the path ended with one ("a/b/.." is "a").
std::string normalized(const std::string& path) {
    // For "a/b/.." lexically_normal gives "a/", and the next line cuts that separator because the
    // input had none at its end. The size test keeps the root: "/a/.." becomes "/" and stays so.
    std::string text = fs::path(path).lexically_normal().string();
    if (text.size() > 1 && text.ends_with('/') && !path.ends_with('/')) text.pop_back();
    return text.empty() ? std::string(".") : text;
}

// One element that is not a string fails the whole call. An empty array passes: `resolve` then
// answers the current folder and `join` answers ".".
std::expected<std::vector<std::string>, std::string> paths_arg(const nlohmann::json& args) {
    const auto it = args.find("paths");
    if (it == args.end() || !it->is_array()) return std::unexpected(std::string("missing array argument `paths`"));
    std::vector<std::string> paths;
    for (const auto& path : *it) {
        if (!path.is_string()) return std::unexpected(std::string("every path must be a string"));
        paths.push_back(path.get<std::string>());
    }
    return paths;
}

// The last component's parent and name are read without the trailing
// separators ("a/b/" is "b" in "a").
fs::path without_trailing_separators(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    // A path of separators alone, such as "//", ends as "/" and not as the empty path.
    return path;
}

// Wraps an operation so that it runs with `path` already read as a string. The whole argument
// object goes along for operations with further arguments, as `ext` of `basename`.
template <class Operation>
PluginHandler on_path(Operation operation) {
    return [operation](PluginCall& call) -> PluginResult {
        auto path = string_arg(call.args, "path");
        if (!path) return std::unexpected(path.error());
        return operation(*path, call.args);
    };
}

}  // namespace

void register_path_plugin(PluginRegistry& registry, std::shared_ptr<const platform::Directories> directories) {
    registry.add("plugin:path|resolve_directory", [directories](PluginCall& call) -> PluginResult {
        const auto number = call.args.find("directory");
        if (number == call.args.end() || !number->is_number_integer())
            return std::unexpected(std::string("missing directory argument `directory`"));
        // The cast checks nothing, so the switch decides: a value that is not listed ends in the
        // default, which names the number as the page sent it.
        const auto directory = static_cast<platform::BaseDirectory>(number->get<int>());
        switch (directory) {
            case platform::BaseDirectory::cache:
            case platform::BaseDirectory::config:
            case platform::BaseDirectory::data:
            case platform::BaseDirectory::local_data:
            case platform::BaseDirectory::document:
            case platform::BaseDirectory::download:
            case platform::BaseDirectory::resource:
            case platform::BaseDirectory::app_config:
            case platform::BaseDirectory::app_data:
            case platform::BaseDirectory::app_local_data:
            case platform::BaseDirectory::app_cache:
            case platform::BaseDirectory::app_log:
            case platform::BaseDirectory::home: break;
            default: return std::unexpected(std::format("unsupported directory {}", number->dump()));
        }
        auto folder = directories->resolve(directory);
        if (!folder) return std::unexpected(folder.error());
        // A missing or null `path` asks for the folder itself. Otherwise operator/ joins the two,
        // so an absolute `path` replaces the folder, and the result is not brought to normal form.
        const auto path = call.args.find("path");
        if (path == call.args.end() || path->is_null()) return folder->string();
        if (!path->is_string()) return std::unexpected(std::string("path must be a string"));
        return (*folder / path->get<std::string>()).string();
    });
    registry.add("plugin:path|resolve", [](PluginCall& call) -> PluginResult {
        auto paths = paths_arg(call.args);
        if (!paths) return std::unexpected(paths.error());
        std::error_code error;
        fs::path resolved = fs::current_path(error);
        if (error) return std::unexpected(std::format("cannot read the current folder: {}", error.message()));
        // Unlike `join`, an absolute part starts afresh here: "/a", "/b", "c" resolve to "/b/c".
        for (const std::string& path : *paths) resolved /= path;
        return normalized(resolved.string());
    });
    registry.add("plugin:path|join", [](PluginCall& call) -> PluginResult {
        auto paths = paths_arg(call.args);
        if (!paths) return std::unexpected(paths.error());
        // Joined as text: a later absolute part does not replace the ones
        // before it.
        std::string joined;
        // The parts "a", "" and "/b" make "a//b", which the normal form turns into "a/b".
        for (const std::string& path : *paths) {
            if (path.empty()) continue;
            if (!joined.empty()) joined += '/';
            joined += path;
        }
        return normalized(joined);
    });
    registry.add("plugin:path|normalize",
                 on_path([](const std::string& path, const nlohmann::json&) -> PluginResult { return normalized(path); }));
    registry.add("plugin:path|is_absolute", on_path([](const std::string& path, const nlohmann::json&) -> PluginResult {
                     return fs::path(path).is_absolute();
                 }));
    registry.add("plugin:path|dirname", on_path([](const std::string& path, const nlohmann::json&) -> PluginResult {
                     // "/a/b/" is trimmed to "/a/b" and answers "/a". The root has no relative
                     // part and a bare "b" has no parent, so both are errors.
                     const fs::path trimmed = without_trailing_separators(path);
                     if (!trimmed.has_relative_path() || !trimmed.has_parent_path())
                         return std::unexpected(std::format("Couldn't get the parent directory of {}", path));
                     return trimmed.parent_path().string();
                 }));
    registry.add("plugin:path|extname", on_path([](const std::string& path, const nlohmann::json&) -> PluginResult {
                     // The extension comes with its dot, so "a.txt" answers "txt". A size below 2
                     // means no extension or a lone dot, as in "a."; ".profile" counts as a name
                     // without one.
                     const std::string extension = without_trailing_separators(path).extension().string();
                     if (extension.size() < 2) return std::unexpected(std::format("Couldn't get the extension of {}", path));
                     return extension.substr(1);
                 }));
    registry.add("plugin:path|basename", on_path([](const std::string& path, const nlohmann::json& args) -> PluginResult {
                     std::string name = without_trailing_separators(path).filename().string();
                     if (name.empty()) return std::unexpected(std::format("Couldn't get the basename of {}", path));
                     const auto ext = args.find("ext");
                     if (ext != args.end() && ext->is_string()) {
                         const std::string suffix = ext->get<std::string>();
                         // The suffix is cut only from a longer name: with ".txt", "a.txt" becomes
                         // "a" but ".txt" stays whole, so the answer is never empty.
                         if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
                             name.resize(name.size() - suffix.size());
                     }
                     return name;
                 }));
}

}  // namespace tovra::shell
