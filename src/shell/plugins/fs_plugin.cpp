#include "shell/plugins/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <format>
#include <memory>

#include "shell/plugins/plugin_args.h"
#include "support/file_ops.h"
#include "support/os_error.h"
#include "support/private_dirs.h"
#include "support/utf8.h"

namespace tovra::shell {
namespace fs = std::filesystem;

namespace {

constexpr mode_t file_mode = 0600;

std::string failure(std::string_view what, const fs::path& path, int error) {
    if (error == ELOOP)
        return std::format("failed to {} at path: {} with error: it is a symbolic link, which is not followed", what,
                           path.string());
    return std::format("failed to {} at path: {} with error: {}", what, path.string(), os_error_text(error));
}

bool option_flag(const nlohmann::json& args, std::string_view key, bool fallback) {
    const auto options = args.find("options");
    if (options == args.end() || !options->is_object()) return fallback;
    const auto it = options->find(key);
    return it != options->end() && it->is_boolean() ? it->get<bool>() : fallback;
}

bool is_count(const nlohmann::json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Bytes as the page sends them: a list of numbers 0-255, or text.
std::expected<std::string, std::string> data_arg(const nlohmann::json& args) {
    const auto it = args.find("data");
    if (it == args.end()) return std::unexpected(std::string("missing argument `data`"));
    if (it->is_string()) return it->get<std::string>();
    if (!it->is_array()) return std::unexpected(std::string("`data` must be text or a list of bytes"));
    std::string bytes;
    bytes.reserve(it->size());
    for (const auto& value : *it) {
        if (!is_count(value) || value.get<std::uint64_t>() > 255)
            return std::unexpected(std::string("`data` must be text or a list of bytes"));
        bytes.push_back(static_cast<char>(value.get<std::uint8_t>()));
    }
    return bytes;
}

std::expected<ResourceId, std::string> rid_arg(const nlohmann::json& args) {
    const auto it = args.find("rid");
    const auto rid = it == args.end() ? std::nullopt : resource_id(*it);
    if (!rid) return std::unexpected(std::string("missing argument `rid`"));
    return *rid;
}

nlohmann::json file_info(const struct stat& s) {
    const auto ms = [](const timespec& t) { return t.tv_sec * 1000 + t.tv_nsec / 1'000'000; };
    return {{"isFile", S_ISREG(s.st_mode)},
            {"isDirectory", S_ISDIR(s.st_mode)},
            {"isSymlink", S_ISLNK(s.st_mode)},
            {"size", s.st_size},
            {"mtime", ms(s.st_mtim)},
            {"atime", ms(s.st_atim)},
            {"birthtime", nullptr},
            {"readonly", (s.st_mode & 0222) == 0},
            {"fileAttributes", nullptr},
            {"dev", s.st_dev},
            {"ino", s.st_ino},
            {"mode", s.st_mode},
            {"nlink", s.st_nlink},
            {"uid", s.st_uid},
            {"gid", s.st_gid},
            {"rdev", s.st_rdev},
            {"blksize", s.st_blksize},
            {"blocks", s.st_blocks}};
}

struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

// A file opened for writing.
struct OpenFile final : Resource {
    explicit OpenFile(UniqueFd opened) : fd(std::move(opened)) {}
    void close() override { fd.reset(); }
    UniqueFd fd;
};

struct LineReader final : Resource {
    void close() override { file.reset(); }
    std::unique_ptr<FILE, CloseFile> file;
};

// The calling window's open file of this kind under `rid`.
template <class Handle>
std::expected<std::shared_ptr<Handle>, std::string> handle_of(const ResourceTable& resources, const PluginCall& call,
                                                              std::string_view not_this_kind) {
    auto rid = rid_arg(call.args);
    if (!rid) return std::unexpected(rid.error());
    const auto resource = resources.get<Resource>(call.window_label, *rid);
    if (!resource) return std::unexpected(std::format("no open file with resource id {}", *rid));
    auto handle = std::dynamic_pointer_cast<Handle>(resource);
    if (!handle) return std::unexpected(std::string(not_this_kind));
    return handle;
}

std::expected<UniqueFd, int> open_nofollow(const fs::path& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, file_mode));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// A regular file only; a link there is named as such (ELOOP).
std::expected<UniqueFd, int> open_for_reading(const fs::path& path) {
    auto fd = open_regular_file(AT_FDCWD, path.c_str(), false);
    struct stat s {};
    if (!fd && fd.error() == EINVAL && ::lstat(path.c_str(), &s) == 0 && S_ISLNK(s.st_mode))
        return std::unexpected(ELOOP);
    return fd;
}

std::expected<std::string, std::string> read_whole(const fs::path& path) {
    auto fd = open_for_reading(path);
    if (!fd) return std::unexpected(failure("read file", path, fd.error()));
    auto bytes = read_whole_fd(fd->get());
    if (!bytes) return std::unexpected(failure("read file", path, bytes.error()));
    return std::move(*bytes);
}

std::expected<void, std::string> write_whole(const fs::path& path, const nlohmann::json& args) {
    auto data = data_arg(args);
    if (!data) return std::unexpected(data.error());
    int flags = O_WRONLY;
    if (option_flag(args, "append", false)) flags |= O_APPEND;
    else flags |= O_TRUNC;
    if (option_flag(args, "createNew", false)) flags |= O_CREAT | O_EXCL;
    else if (option_flag(args, "create", true)) flags |= O_CREAT;
    auto fd = open_nofollow(path, flags);
    if (!fd) return std::unexpected(failure("open file", path, fd.error()));
    if (auto written = write_whole_fd(fd->get(), *data); !written)
        return std::unexpected(failure("write file", path, written.error()));
    return {};
}

std::expected<void, std::string> copy_whole(const fs::path& from, const fs::path& to) {
    auto bytes = read_whole(from);
    if (!bytes) return std::unexpected(bytes.error());
    auto fd = open_nofollow(to, O_WRONLY | O_CREAT | O_TRUNC);
    if (!fd) return std::unexpected(failure("open file", to, fd.error()));
    if (auto written = write_whole_fd(fd->get(), *bytes); !written)
        return std::unexpected(failure("write file", to, written.error()));
    return {};
}

PluginResult read_dir(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(failure("read directory", path, errno));
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr) return std::unexpected(failure("read directory", path, errno));
    const int dir_fd = fd.release();
    nlohmann::json entries = nlohmann::json::array();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat s {};
        if (::fstatat(dir_fd, entry->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.push_back({{"name", utf8_lossy(name)},
                           {"isDirectory", S_ISDIR(s.st_mode)},
                           {"isFile", S_ISREG(s.st_mode)},
                           {"isSymlink", S_ISLNK(s.st_mode)}});
    }
    ::closedir(dir);
    return entries;
}

PluginResult remove_path(const fs::path& path, bool recursive) {
    struct stat s {};
    if (::lstat(path.c_str(), &s) != 0) return std::unexpected(failure("remove", path, errno));
    if (!S_ISDIR(s.st_mode)) {
        if (::unlink(path.c_str()) != 0) return std::unexpected(failure("remove file", path, errno));
        return nullptr;
    }
    if (!recursive) {
        if (::rmdir(path.c_str()) != 0) return std::unexpected(failure("remove directory", path, errno));
        return nullptr;
    }
    // Links inside are removed as links, never followed.
    std::error_code error;
    fs::remove_all(path, error);
    if (error) return std::unexpected(failure("remove directory", path, error.value()));
    return nullptr;
}

PluginResult next_line(LineReader& reader) {
    char* line = nullptr;
    std::size_t capacity = 0;
    errno = 0;
    const ssize_t length = ::getline(&line, &capacity, reader.file.get());
    std::unique_ptr<char, void (*)(void*)> owned(line, &std::free);
    if (length < 0) {
        if (errno != 0) return std::unexpected(std::format("failed to read line: {}", os_error_text(errno)));
        return nlohmann::json::array({nullptr, true});
    }
    std::string_view text(line, static_cast<std::size_t>(length));
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return nlohmann::json::array({utf8_lossy(text), false});
}

}  // namespace

void register_fs_plugin(PluginRegistry& registry, PathScope scope, ResourceTable& resources) {
    const auto add = [&](std::string command, PathAccess access, auto body) {
        registry.add("plugin:fs|" + command, [scope, access, body, &resources](PluginCall& call) -> PluginResult {
            auto path = scoped_path(scope, call.args, "path", "baseDir", access);
            if (!path) return std::unexpected(path.error());
            return body(*path, call, resources);
        });
    };
    using Call = const PluginCall&;
    using Table = ResourceTable&;

    add("exists", PathAccess::read, [](const fs::path& path, Call, Table) -> PluginResult {
        struct stat s {};
        if (::lstat(path.c_str(), &s) == 0) return true;
        if (errno == ENOENT || errno == ENOTDIR) return false;
        return std::unexpected(failure("check existence", path, errno));
    });
    add("stat", PathAccess::read, [](const fs::path& path, Call, Table) -> PluginResult {
        struct stat s {};
        if (::lstat(path.c_str(), &s) != 0) return std::unexpected(failure("get information", path, errno));
        return file_info(s);
    });
    add("read_dir", PathAccess::read, [](const fs::path& path, Call, Table) { return read_dir(path); });
    add("read_file", PathAccess::read, [](const fs::path& path, Call, Table) -> PluginResult {
        auto bytes = read_whole(path);
        if (!bytes) return std::unexpected(bytes.error());
        nlohmann::json list = nlohmann::json::array();
        for (const char c : *bytes) list.push_back(static_cast<std::uint8_t>(c));
        return list;
    });
    add("read_text_file", PathAccess::read, [](const fs::path& path, Call, Table) -> PluginResult {
        auto bytes = read_whole(path);
        if (!bytes) return std::unexpected(bytes.error());
        return utf8_lossy(*bytes);
    });
    add("read_text_file_lines", PathAccess::read, [](const fs::path& path, Call call, Table table) -> PluginResult {
        auto fd = open_for_reading(path);
        if (!fd) return std::unexpected(failure("open file", path, fd.error()));
        auto reader = std::make_shared<LineReader>();
        reader->file.reset(::fdopen(fd->get(), "r"));
        if (!reader->file) return std::unexpected(failure("open file", path, errno));
        fd->release();
        return table.add(call.window_label, std::move(reader));
    });
    registry.add("plugin:fs|read_text_file_lines_next", [&resources](PluginCall& call) -> PluginResult {
        auto reader = handle_of<LineReader>(resources, call, "the resource is not a line reader");
        if (!reader) return std::unexpected(reader.error());
        return next_line(**reader);
    });

    add("mkdir", PathAccess::write, [](const fs::path& path, Call call, Table) -> PluginResult {
        if (option_flag(call.args, "recursive", false)) {
            if (auto made = create_private_dirs(path); !made)
                return std::unexpected(failure("create directory", path, made.error()));
        } else if (::mkdir(path.c_str(), 0700) != 0) {
            return std::unexpected(failure("create directory", path, errno));
        }
        return nullptr;
    });
    const auto write = [](const fs::path& path, Call call, Table) -> PluginResult {
        if (auto written = write_whole(path, call.args); !written) return std::unexpected(written.error());
        return nullptr;
    };
    add("write_file", PathAccess::write, write);
    add("write_text_file", PathAccess::write, write);
    add("remove", PathAccess::write, [](const fs::path& path, Call call, Table) {
        return remove_path(path, option_flag(call.args, "recursive", false));
    });
    add("create", PathAccess::write, [](const fs::path& path, Call call, Table table) -> PluginResult {
        auto fd = open_nofollow(path, O_RDWR | O_CREAT | O_TRUNC);
        if (!fd) return std::unexpected(failure("create file", path, fd.error()));
        return table.add(call.window_label, std::make_shared<OpenFile>(std::move(*fd)));
    });
    add("truncate", PathAccess::write, [](const fs::path& path, Call call, Table) -> PluginResult {
        std::int64_t length = 0;
        if (const auto len = call.args.find("len"); len != call.args.end() && !len->is_null()) {
            if (!is_count(*len)) return std::unexpected(std::string("`len` must be a non-negative integer"));
            length = len->get<std::int64_t>();
        }
        auto fd = open_nofollow(path, O_WRONLY);
        if (!fd) return std::unexpected(failure("open file", path, fd.error()));
        if (::ftruncate(fd->get(), length) != 0) return std::unexpected(failure("truncate file", path, errno));
        return nullptr;
    });
    registry.add("plugin:fs|write", [&resources](PluginCall& call) -> PluginResult {
        auto file = handle_of<OpenFile>(resources, call, "the resource is not a file opened for writing");
        if (!file) return std::unexpected(file.error());
        auto data = data_arg(call.args);
        if (!data) return std::unexpected(data.error());
        if (auto written = write_whole_fd((*file)->fd.get(), *data); !written)
            return std::unexpected(std::format("failed to write: {}", os_error_text(written.error())));
        return data->size();
    });

    // Commands with two paths.
    registry.add("plugin:fs|rename", [scope](PluginCall& call) -> PluginResult {
        auto from = scoped_path(scope, call.args, "oldPath", "oldPathBaseDir", PathAccess::write);
        if (!from) return std::unexpected(from.error());
        auto to = scoped_path(scope, call.args, "newPath", "newPathBaseDir", PathAccess::write);
        if (!to) return std::unexpected(to.error());
        if (::rename(from->c_str(), to->c_str()) != 0)
            return std::unexpected(std::format("failed to rename {} to {}: {}", from->string(), to->string(),
                                               last_os_error_text()));
        return nullptr;
    });
    registry.add("plugin:fs|copy_file", [scope](PluginCall& call) -> PluginResult {
        auto from = scoped_path(scope, call.args, "fromPath", "fromPathBaseDir", PathAccess::read);
        if (!from) return std::unexpected(from.error());
        auto to = scoped_path(scope, call.args, "toPath", "toPathBaseDir", PathAccess::write);
        if (!to) return std::unexpected(to.error());
        if (auto copied = copy_whole(*from, *to); !copied) return std::unexpected(copied.error());
        return nullptr;
    });
}

}  // namespace tovra::shell
