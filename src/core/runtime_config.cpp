#include "core/runtime_config.h"

#include "services/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <format>
#include <random>

#include <nlohmann/json.hpp>

#include "support/app_paths.h"
#include "support/json/command_args.h"
#include "support/json/decode.h"
#include "support/json/writer.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::core {
namespace {

using ErrnoResult = std::expected<void, int>;

std::string temporary_name(const std::filesystem::path& target) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    return std::format(".{}.{:016x}.tmp", target.filename().string(), random());
}

// Writes the text to a new file beside the target, flushes it to disk and
// renames it over the target. On any failure the temporary file is removed
// and the target is left as it was.
ErrnoResult replace_file(const std::filesystem::path& target, std::string_view text) {
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = target.parent_path() / temporary_name(target);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return std::unexpected(errno);
    }
    if (fd < 0) return std::unexpected(EEXIST);

    const auto fail = [&](int error, bool open) -> ErrnoResult {
        if (open) ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    for (std::size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno, true);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(errno, true);
    if (::close(fd) != 0) return fail(errno, false);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return fail(errno, false);
    return {};
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(error);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return bytes;
}

}  // namespace

std::expected<std::filesystem::path, std::string> runtime_config_path() {
    auto dir = app_data_dir();
    if (!dir) return std::unexpected(std::format("Failed to resolve app data directory: {}", dir.error()));
    return *dir / runtime_config_file_name;
}

std::expected<std::optional<RuntimeConfig>, std::string> read_runtime_config_from_disk() {
    auto path = runtime_config_path();
    if (!path) return std::unexpected(path.error());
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
    if (auto created = services::create_dir_all(path.parent_path()); !created)
        return std::unexpected(
            std::format("Failed to create runtime config directory: {}", os_error_text(created.error())));

    const std::string text = json::to_text(config, json::Writer::Style::indented);
    if (auto written = replace_file(path, text); !written)
        return std::unexpected(std::format("Failed to write runtime config: {}", os_error_text(written.error())));

    return RuntimeConfigWriteResult{utf8_lossy(path.native()), std::move(config)};
}

std::expected<std::string, std::string> read_runtime_config_command() {
    auto config = read_runtime_config_from_disk();
    if (!config) return std::unexpected(config.error());
    if (!*config) return std::string("null");
    return json::to_text(**config);
}

std::expected<std::string, std::string> write_runtime_config_command(RuntimeConfig config) {
    return write_runtime_config(std::move(config)).transform([](const RuntimeConfigWriteResult& result) {
        return json::to_text(result);
    });
}

std::expected<RuntimeConfig, std::string> runtime_config_argument(const nlohmann::json& arguments) {
    return json::required_argument<RuntimeConfig>(arguments, "write_runtime_config", "config");
}

}  // namespace tovra::core
