/*
 * Keeps one settings record in a JSON file: works out its path, reads it, rewrites it, and wraps
 * reading and writing as commands that answer with JSON text. The overloads without a folder
 * resolve the application data folder and pass it to those that take one, which do the file work.
 * Failures travel up as finished texts in std::expected, while a file that does not exist is an
 * empty optional and no error. Nothing is locked or cached here, so the file is the only shared
 * state.
 */
#include "core/runtime_config.h"

#include <sys/stat.h>

#include <cerrno>
#include <format>

#include <nlohmann/json.hpp>

#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/json/command_args.h"
#include "support/json/decode.h"
#include "support/json/writer.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::core {

std::expected<std::filesystem::path, std::string> runtime_config_path() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::format("Failed to resolve app data directory: {}", dir.error()));
    return *dir / runtime_config_file_name;
}

std::expected<std::optional<RuntimeConfig>, std::string> read_runtime_config_from_disk() {
    auto path = runtime_config_path();
    if (!path) return std::unexpected(path.error());
    // Only the folder is passed on; the overload joins the same file name again, so both end at
    // one path.
    return read_runtime_config_from_disk(path->parent_path());
}

std::expected<std::optional<RuntimeConfig>, std::string> read_runtime_config_from_disk(
    const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / runtime_config_file_name;

    // Only a missing file (or a missing folder on the way) means "not
    // written yet"; any other failure to look at it is reported.
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        return std::unexpected(std::format("Failed to read runtime config: {}", os_error_text(errno)));
    }

    auto bytes = read_whole_file(path);
    if (!bytes) return std::unexpected(std::format("Failed to read runtime config: {}", os_error_text(bytes.error())));
    // Checked before parsing, so that bad bytes get their own message instead of a JSON error.
    if (!is_valid_utf8(*bytes))
        return std::unexpected(std::string("Failed to read runtime config: stream did not contain valid UTF-8"));

    auto config = json::from_text<RuntimeConfig>(*bytes);
    if (!config)
        return std::unexpected(std::format("Failed to parse runtime config at {}: {}", utf8_lossy(path.native()),
                                           config.error().text()));
    return std::move(*config);
}

std::expected<RuntimeConfigWriteResult, std::string> write_runtime_config(RuntimeConfig config) {
    auto path = runtime_config_path();
    if (!path) return std::unexpected(path.error());
    return write_runtime_config(std::move(config), path->parent_path());
}

std::expected<RuntimeConfigWriteResult, std::string> write_runtime_config(RuntimeConfig config,
                                                                          const std::filesystem::path& data_dir) {
    const std::filesystem::path path = data_dir / runtime_config_file_name;
    // The same settings again (each start sends them) leave the file as it
    // is when only the record's time would change.
    if (auto bytes = read_whole_file(path)) {
        // A file that is missing, unreadable or does not parse falls through to the full write
        // below.
        if (auto held = json::from_text<RuntimeConfig>(*bytes)) {
            RuntimeConfig same = config;
            // With the held time in the copy, only real differences remain: if the file says 1000
            // and the new record 2000, both texts carry 1000, so equal settings match byte for
            // byte and the held record, still at 1000, is returned. Equal settings in another
            // layout do not match and are written again.
            same.updatedAtMs = held->updatedAtMs;
            if (json::to_text(same, json::Writer::Style::indented) == *bytes)
                return RuntimeConfigWriteResult{utf8_lossy(path.native()), std::move(*held)};
        }
    }
    if (auto created = create_dir_all(path.parent_path()); !created)
        return std::unexpected(
            std::format("Failed to create runtime config directory: {}", os_error_text(created.error())));

    const std::string text = json::to_text(config, json::Writer::Style::indented);
    // Mode 0600 lets the owner alone read and write the file.
    if (auto written = replace_file(path, text, 0600); !written)
        return std::unexpected(std::format("Failed to write runtime config: {}", os_error_text(written.error())));

    return RuntimeConfigWriteResult{utf8_lossy(path.native()), std::move(config)};
}

std::expected<std::string, std::string> read_runtime_config_command() {
    auto config = read_runtime_config_from_disk();
    if (!config) return std::unexpected(config.error());
    // The outer level was the error; an empty inner optional means there is no file.
    if (!*config) return std::string("null");
    return json::to_text(**config);
}

std::expected<std::string, std::string> write_runtime_config_command(RuntimeConfig config) {
    // transform touches only a success; an error text passes through unchanged.
    return write_runtime_config(std::move(config)).transform([](const RuntimeConfigWriteResult& result) {
        return json::to_text(result);
    });
}

std::expected<RuntimeConfig, std::string> runtime_config_argument(const nlohmann::json& arguments) {
    return json::required_argument<RuntimeConfig>(arguments, "write_runtime_config", "config");
}

}  // namespace tovra::core
