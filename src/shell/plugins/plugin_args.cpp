/*
 * Reads a page's string arguments and turns a path argument into an admitted ScopedPath.
 * scoped_path takes the text through required_string, puts the numbered base folder in front of a
 * relative one, and leaves the decision to the scope, which sees the joined path.
 */
#include "shell/plugins/plugin_args.h"

#include <format>

#include "support/app_paths.h"

namespace tovra::shell {
namespace fs = std::filesystem;

std::expected<std::string, std::string> required_string(const nlohmann::json& args, std::string_view key) {
    // Arguments that are no object count as lacking the key. An empty string is accepted here.
    const auto it = args.is_object() ? args.find(key) : args.end();
    if (it == args.end() || !it->is_string()) return std::unexpected(std::format("missing string argument `{}`", key));
    return it->get<std::string>();
}

namespace {

// The page's base directories that name the application's own folders;
// the others name no folder a page may reach.
std::expected<fs::path, std::string> base_directory(const nlohmann::json& value) {
    if (!value.is_number_integer()) return std::unexpected(std::string("base directory must be a number"));
    // 14 and 15 name the same folder. Knowing a number grants nothing: the path joined to it still
    // has to pass admit.
    switch (value.get<long long>()) {
        case 13: return app_config_dir();
        case 14:
        case 15: return app_data_dir();
        case 16: return app_cache_dir();
        case 17: return app_log_dir();
        default: return std::unexpected(std::format("unsupported base directory {}", value.dump()));
    }
}

}  // namespace

std::expected<ScopedPath, std::string> scoped_path(const PathScope& scope, const nlohmann::json& args,
                                                std::string_view key, std::string_view base_key, PathAccess access) {
    auto text = required_string(args, key);
    if (!text) return std::unexpected(text.error());
    const auto options = args.find("options");
    // An absolute path ignores the base. An empty path, or a relative one without a base, goes on
    // unchanged and is refused by admit.
    if (options != args.end() && options->is_object() && !text->empty() && text->front() != '/') {
        if (const auto base = options->find(base_key); base != options->end() && !base->is_null()) {
            auto folder = base_directory(*base);
            if (!folder) return std::unexpected(folder.error());
            *text = (*folder / *text).string();
        }
    }
    return scope.admit(*text, access);
}

}  // namespace tovra::shell
