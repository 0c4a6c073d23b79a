#pragma once
// Reading the arguments a page sends with a plug-in command, shared by the
// file plug-ins.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/plugins/path_scope.h"

namespace tovra::shell {

std::expected<std::string, std::string> required_string(const nlohmann::json& args, std::string_view key);

// The path under `key`, joined to the page's base directory (`options`'s
// `base_key`, the page's numbering of the application folders) when it is
// relative, and admitted by the scope.
std::expected<ScopedPath, std::string> scoped_path(const PathScope& scope, const nlohmann::json& args,
                                                 std::string_view key, std::string_view base_key, PathAccess access);

}  // namespace tovra::shell
