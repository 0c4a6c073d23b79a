/*
 * Answers the pages' file commands with plain POSIX calls. A command on a path first has that path
 * resolved against the scope for the access it needs; its body then works on the resulting
 * ScopedPath and turns errno values into messages. Some bodies open the path itself, others take
 * its parent folder and last name and use the *at calls. Commands that leave a file open store a
 * handle in the resource table and answer its id, and later calls find the handle by that id and
 * the calling window's label. Descriptors sit in a UniqueFd until a stdio or directory stream
 * takes them over.
 */
#include "shell/plugins/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <format>
#include <memory>

#include "shell/plugins/plugin_args.h"
#include "support/file_ops.h"
#include "support/os_error.h"
#include "support/utf8.h"

namespace tovra::shell {
namespace fs = std::filesystem;

namespace {

// Takes effect only when an open creates the file; a file that already exists keeps the mode it
// has.
constexpr mode_t file_mode = 0600;
// Whole-file answers are held in memory several times over (bytes, JSON
// text, the page's copy): larger files are refused.
constexpr std::size_t read_limit = std::size_t{16} << 20;

// Falls back when `options` is absent or not an object, and also when the key holds something
// other than a boolean: {"append": 1} counts as not given rather than as true.
bool option_flag(const nlohmann::json& args, std::string_view key, bool fallback) {
    const auto options = args.find("options");
    if (options == args.end() || !options->is_object()) return fallback;
    const auto it = options->find(key);
    return it != options->end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// nlohmann keeps signed and unsigned integers as separate kinds, so both are accepted as long as
// the value is not negative. A floating-point number is refused even when it is whole, such as
// 3.0.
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
        // The range is checked on the wide value before narrowing; otherwise 256 would wrap to 0
        // and be written as a different byte.
        if (!is_count(value) || value.get<std::uint64_t>() > 255)
            return std::unexpected(std::string("`data` must be text or a list of bytes"));
        bytes.push_back(static_cast<char>(value.get<std::uint8_t>()));
    }
    return bytes;
}

// An absent `rid` and one that resource_id does not accept give the same message.
std::expected<ResourceId, std::string> rid_arg(const nlohmann::json& args) {
    const auto it = args.find("rid");
    const auto rid = it == args.end() ? std::nullopt : resource_id(*it);
    if (!rid) return std::unexpected(std::string("missing argument `rid`"));
    return *rid;
}

// The answer is built from one stat result, so its fields describe a single moment. Fields with no
// counterpart in that struct are sent as null, which keeps the set of keys the same for every
// file.
nlohmann::json file_info(const struct stat& s) {
    // Milliseconds since the epoch, with the rest cut off: 5 s and 250,900,000 ns give 5000 + 250
    // = 5250.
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

// fclose also closes the descriptor under the stream, so after a successful fdopen the FILE is the
// only owner.
struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

// A file opened for writing.
struct OpenFile final : Resource {
    explicit OpenFile(UniqueFd opened) : fd(std::move(opened)) {}
    void close() override { fd.reset(); }
    UniqueFd fd;
};

// Keeps the stdio stream between calls because it reads ahead: the buffered bytes and the position
// of the next line live in the FILE, and a fresh stream on the same descriptor would skip what was
// already buffered.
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
    // Fetched as the base type first and cast afterwards, so that an unknown id and an id of
    // another kind of resource get different messages. The shared pointer keeps the handle alive
    // for the length of the call.
    const auto resource = resources.get<Resource>(call.window_label, *rid);
    if (!resource) return std::unexpected(std::format("no open file with resource id {}", *rid));
    auto handle = std::dynamic_pointer_cast<Handle>(resource);
    if (!handle) return std::unexpected(std::string(not_this_kind));
    return handle;
}

// Opens with the caller's flags and puts a failure into words, where `what` names the attempted
// step. The descriptor closes when the returned UniqueFd goes out of scope.
std::expected<UniqueFd, std::string> open_path(const ScopedPath& path, std::string_view what, int flags) {
    auto fd = path.open(flags, file_mode);
    if (!fd) return std::unexpected(path_failure(what, path.path(), fd.error()));
    return std::move(*fd);
}

// A whole file, as large as a page may take in one answer.
std::expected<std::string, std::string> read_whole(const ScopedPath& path) {
    auto fd = path.open_regular();
    if (!fd) return std::unexpected(path_failure("read file", path.path(), fd.error()));
    auto bytes = read_whole_fd(fd->get(), read_limit);
    if (bytes) return std::move(*bytes);
    // EFBIG stands for the size limit here and gets its own text, since the general one would not
    // tell the page how much it may read. The shift turns the limit back into MiB: 16,777,216 >>
    // 20 is 16.
    if (bytes.error() == EFBIG)
        return std::unexpected(std::format("failed to read file at path: {} with error: it is larger than the {} MiB "
                                           "a page may read at once",
                                           path.path().string(), read_limit >> 20));
    return std::unexpected(path_failure("read file", path.path(), bytes.error()));
}

// Streams the rest of `in` to `out`.
std::expected<void, int> copy_bytes(int in, int out) {
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // A signal can interrupt a read before any byte arrives; that is no failure, so the read
        // is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) return {};
        if (auto written = write_whole_fd(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
            !written)
            return written;
    }
}

// Writes into the file itself, without a temporary file: with O_TRUNC in `flags` the old content
// is gone as soon as the open succeeds.
std::expected<void, std::string> write_all(const ScopedPath& path, int flags, std::string_view data) {
    auto fd = open_path(path, "open file", flags);
    if (!fd) return std::unexpected(fd.error());
    if (auto written = write_whole_fd(fd->get(), data); !written)
        return std::unexpected(path_failure("write file", path.path(), written.error()));
    return {};
}

// Reads `data` before opening, so a malformed argument leaves an existing file as it was.
std::expected<void, std::string> write_whole(const ScopedPath& path, const nlohmann::json& args) {
    auto data = data_arg(args);
    if (!data) return std::unexpected(data.error());
    int flags = O_WRONLY;
    if (option_flag(args, "append", false)) flags |= O_APPEND;
    else flags |= O_TRUNC;
    // `createNew` wins over `create`: O_EXCL makes an existing file fail with EEXIST. `create`
    // defaults to true, so without options the flags are O_WRONLY | O_TRUNC | O_CREAT. With
    // {append: true, create: false} they are O_WRONLY | O_APPEND, and a missing file fails with
    // ENOENT.
    if (option_flag(args, "createNew", false)) flags |= O_CREAT | O_EXCL;
    else if (option_flag(args, "create", true)) flags |= O_CREAT;
    return write_all(path, flags, *data);
}

PluginResult read_dir(const ScopedPath& path) {
    auto fd = open_path(path, "read directory", O_RDONLY | O_DIRECTORY);
    if (!fd) return std::unexpected(fd.error());
    DIR* dir = ::fdopendir(fd->get());
    if (dir == nullptr) return std::unexpected(path_failure("read directory", path.path(), errno));
    // From here on the stream owns the descriptor and closedir closes it; without the release it
    // would be closed twice. The number stays usable for fstatat until closedir.
    const int dir_fd = fd->release();
    nlohmann::json entries = nlohmann::json::array();
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat s {};
        // Links are described as links and not as what they point to, so a link to a folder has
        // isSymlink true and isDirectory false. An entry that cannot be examined, for instance
        // because it was deleted since readdir returned it, is left out.
        if (::fstatat(dir_fd, entry->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // Linux file names may hold bytes that are not UTF-8, while JSON text must be UTF-8, hence
        // the conversion.
        entries.push_back({{"name", utf8_lossy(name)},
                           {"isDirectory", S_ISDIR(s.st_mode)},
                           {"isFile", S_ISREG(s.st_mode)},
                           {"isSymlink", S_ISLNK(s.st_mode)}});
    }
    ::closedir(dir);
    return entries;
}

// Removes `name` in the folder and, when it is a folder, everything in it.
// Each step is taken relative to a folder already opened without following
// a link, so a link put in place of a folder meanwhile is removed as a link.
int remove_tree(int parent, const std::string& name) {
    UniqueFd folder(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        // These two errors mean that the name is no folder, or is a link that O_NOFOLLOW would not
        // follow; either can be unlinked directly.
        if (errno != ENOTDIR && errno != ELOOP) return errno;
        return ::unlinkat(parent, name.c_str(), 0) == 0 ? 0 : errno;
    }
    std::vector<std::string> names;
    // closedir closes the descriptor it was given, so the stream gets a duplicate and `folder`
    // stays open for the calls below. Names are collected first so that nothing is deleted while
    // the folder is being listed.
    if (DIR* dir = ::fdopendir(::dup(folder.get()))) {
        while (const dirent* entry = ::readdir(dir))
            if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..")
                names.emplace_back(entry->d_name);
        ::closedir(dir);
    } else {
        return errno;
    }
    for (const auto& inner : names) {
        struct stat s {};
        if (::fstatat(folder.get(), inner.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const int error = S_ISDIR(s.st_mode) ? remove_tree(folder.get(), inner)
                                             : (::unlinkat(folder.get(), inner.c_str(), 0) == 0 ? 0 : errno);
        // ENOENT means the entry disappeared in the meantime, which is the wanted outcome.
        if (error != 0 && error != ENOENT) return error;
    }
    // Removes the folder itself last, because rmdir works only on an empty one. An entry added
    // since the listing makes it fail with ENOTEMPTY.
    return ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Looks at the last component without following a link, so a link to a folder takes the file
// branch and its target stays. A folder without `recursive` goes only if it is empty. Success is
// answered with null.
PluginResult remove_path(const ScopedPath& path, bool recursive) {
    auto at = path.leaf();
    if (!at) return std::unexpected(path_failure("remove", path.path(), at.error()));
    struct stat s {};
    if (::fstatat(at->folder.get(), at->name.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0)
        return std::unexpected(path_failure("remove", path.path(), errno));
    if (!S_ISDIR(s.st_mode)) {
        if (::unlinkat(at->folder.get(), at->name.c_str(), 0) != 0)
            return std::unexpected(path_failure("remove file", path.path(), errno));
        return nullptr;
    }
    if (!recursive) {
        if (::unlinkat(at->folder.get(), at->name.c_str(), AT_REMOVEDIR) != 0)
            return std::unexpected(path_failure("remove directory", path.path(), errno));
        return nullptr;
    }
    if (const int error = remove_tree(at->folder.get(), at->name); error != 0)
        return std::unexpected(path_failure("remove directory", path.path(), error));
    return nullptr;
}

// Answers [text, done]: ["abc", false] for a line, [null, true] at the end. An empty line is ["",
// false], so the page must test the flag and not the text.
PluginResult next_line(LineReader& reader) {
    char* line = nullptr;
    std::size_t capacity = 0;
    // getline returns -1 both at the end of the file and on an error; only errno tells them apart,
    // so it must be cleared first.
    errno = 0;
    const ssize_t length = ::getline(&line, &capacity, reader.file.get());
    // getline allocates the buffer, and it has to be freed even when the call fails.
    std::unique_ptr<char, void (*)(void*)> owned(line, &std::free);
    if (length < 0) {
        if (errno != 0) return std::unexpected(std::format("failed to read line: {}", os_error_text(errno)));
        return nlohmann::json::array({nullptr, true});
    }
    std::string_view text(line, static_cast<std::size_t>(length));
    // The newline goes before the carriage return, so "abc\r\n" and "abc\n" both give "abc". The
    // last line may have no newline at all.
    if (text.ends_with('\n')) text.remove_suffix(1);
    if (text.ends_with('\r')) text.remove_suffix(1);
    return nlohmann::json::array({utf8_lossy(text), false});
}

}  // namespace

// The stored commands hold a copy of `scope` but only a reference to `resources`, so the table
// must outlive the registry's use of them.
void register_fs_plugin(PluginRegistry& registry, PathScope scope, ResourceTable& resources) {
    // Commands on a path run on the plug-in worker unless they hand the page
    // an open file (the resource table lives on the main thread).
    const auto add = [&](std::string command, PathAccess access, RunOn where, auto body) {
        registry.add(
            "plugin:fs|" + command,
            [scope, access, body, &resources](PluginCall& call) -> PluginResult {
                auto path = scoped_path(scope, call.args, "path", "baseDir", access);
                if (!path) return std::unexpected(path.error());
                return body(*path, call, resources);
            },
            where);
    };
    using Path = const ScopedPath&;
    using Call = const PluginCall&;
    using Table = ResourceTable&;
    constexpr RunOn worker = RunOn::worker;

    // ENOTDIR also counts as absent: it arises for "a.txt/b" when a.txt is a file. Other errors,
    // such as EACCES, leave the question open and are reported instead of answered with false.
    add("exists", PathAccess::read, worker, [](Path path, Call, Table) -> PluginResult {
        auto status = path.status();
        if (status) return true;
        if (status.error() == ENOENT || status.error() == ENOTDIR) return false;
        return std::unexpected(path_failure("check existence", path.path(), status.error()));
    });
    add("stat", PathAccess::read, worker, [](Path path, Call, Table) -> PluginResult {
        auto status = path.status();
        if (!status) return std::unexpected(path_failure("get information", path.path(), status.error()));
        return file_info(*status);
    });
    add("read_dir", PathAccess::read, worker, [](Path path, Call, Table) { return read_dir(path); });
    add("read_file", PathAccess::read, worker, [](Path path, Call, Table) -> PluginResult {
        auto bytes = read_whole(path);
        if (!bytes) return std::unexpected(bytes.error());
        // Kept as bytes until the answer is written as a list of numbers.
        return nlohmann::json::binary(std::vector<std::uint8_t>(bytes->begin(), bytes->end()));
    });
    add("read_text_file", PathAccess::read, worker, [](Path path, Call, Table) -> PluginResult {
        auto bytes = read_whole(path);
        if (!bytes) return std::unexpected(bytes.error());
        return utf8_lossy(*bytes);
    });
    add("read_text_file_lines", PathAccess::read, RunOn::main, [](Path path, Call call, Table table) -> PluginResult {
        auto fd = path.open_regular();
        if (!fd) return std::unexpected(path_failure("open file", path.path(), fd.error()));
        auto reader = std::make_shared<LineReader>();
        reader->file.reset(::fdopen(fd->get(), "r"));
        if (!reader->file) return std::unexpected(path_failure("open file", path.path(), errno));
        // Released only after fdopen has succeeded; on the failure path above, `fd` still owns the
        // descriptor and closes it.
        fd->release();
        return table.add(call.window_label, std::move(reader));
    });
    registry.add("plugin:fs|read_text_file_lines_next", [&resources](PluginCall& call) -> PluginResult {
        auto reader = handle_of<LineReader>(resources, call, "the resource is not a line reader");
        if (!reader) return std::unexpected(reader.error());
        return next_line(**reader);
    });

    add("mkdir", PathAccess::write, worker, [](Path path, Call call, Table) -> PluginResult {
        if (option_flag(call.args, "recursive", false)) {
            if (auto made = path.create_dirs(); !made)
                return std::unexpected(path_failure("create directory", path.path(), made.error()));
            return nullptr;
        }
        auto at = path.leaf();
        if (!at) return std::unexpected(path_failure("create directory", path.path(), at.error()));
        // Makes one folder: a missing parent or a name already taken is an error, unlike with
        // `recursive`, where create_dirs handles the path.
        if (::mkdirat(at->folder.get(), at->name.c_str(), 0700) != 0)
            return std::unexpected(path_failure("create directory", path.path(), errno));
        return nullptr;
    });
    // Shared by the byte and the text command, since data_arg accepts either form.
    const auto write = [](Path path, Call call, Table) -> PluginResult {
        if (auto written = write_whole(path, call.args); !written) return std::unexpected(written.error());
        return nullptr;
    };
    add("write_file", PathAccess::write, worker, write);
    add("write_text_file", PathAccess::write, worker, write);
    add("remove", PathAccess::write, worker, [](Path path, Call call, Table) {
        return remove_path(path, option_flag(call.args, "recursive", false));
    });
    // Empties a file that already exists and keeps it open; the answer is the resource id that
    // `write` expects as `rid`.
    add("create", PathAccess::write, RunOn::main, [](Path path, Call call, Table table) -> PluginResult {
        auto fd = open_path(path, "create file", O_RDWR | O_CREAT | O_TRUNC);
        if (!fd) return std::unexpected(fd.error());
        return table.add(call.window_label, std::make_shared<OpenFile>(std::move(*fd)));
    });
    // A missing or null `len` means 0 and empties the file. A length beyond the end extends it
    // with zero bytes: 10 on a 4-byte file adds 6. Without O_CREAT a missing file is an error.
    add("truncate", PathAccess::write, worker, [](Path path, Call call, Table) -> PluginResult {
        std::int64_t length = 0;
        if (const auto len = call.args.find("len"); len != call.args.end() && !len->is_null()) {
            if (!is_count(*len)) return std::unexpected(std::string("`len` must be a non-negative integer"));
            length = len->get<std::int64_t>();
        }
        auto fd = open_path(path, "open file", O_WRONLY);
        if (!fd) return std::unexpected(fd.error());
        if (::ftruncate(fd->get(), length) != 0)
            return std::unexpected(path_failure("truncate file", path.path(), errno));
        return nullptr;
    });
    registry.add("plugin:fs|write", [&resources](PluginCall& call) -> PluginResult {
        auto file = handle_of<OpenFile>(resources, call, "the resource is not a file opened for writing");
        if (!file) return std::unexpected(file.error());
        auto data = data_arg(call.args);
        if (!data) return std::unexpected(data.error());
        // Writes at the descriptor's current position, so successive calls follow one another. The
        // answer counts bytes and not characters: the text "é" gives 2.
        if (auto written = write_whole_fd((*file)->fd.get(), *data); !written)
            return std::unexpected(std::format("failed to write: {}", os_error_text(written.error())));
        return data->size();
    });

    // Commands with two paths: a source (`from`) and a target written to.
    const auto add_two = [&](std::string command, std::string_view from_key, std::string_view to_key,
                             PathAccess from_access, auto body) {
        // Both paths are resolved before the body runs, so a refused target leaves the source
        // untouched. The base folder argument is named after the path's key: "oldPath" goes with
        // "oldPathBaseDir". The keys are kept as views, so they must be literals or otherwise
        // outlive the registry.
        registry.add(
            "plugin:fs|" + command,
            [scope, from_key, to_key, from_access, body](PluginCall& call) -> PluginResult {
                auto from = scoped_path(scope, call.args, from_key, std::string(from_key) + "BaseDir", from_access);
                if (!from) return std::unexpected(from.error());
                auto to = scoped_path(scope, call.args, to_key, std::string(to_key) + "BaseDir", PathAccess::write);
                if (!to) return std::unexpected(to.error());
                return body(*from, *to);
            },
            worker);
    };
    // The source needs write access too, because its name disappears from its folder. renameat
    // replaces an existing target file in one step and fails with EXDEV across file systems.
    add_two("rename", "oldPath", "newPath", PathAccess::write, [](Path from, Path to) -> PluginResult {
        auto from_at = from.leaf();
        if (!from_at) return std::unexpected(path_failure("rename", from.path(), from_at.error()));
        auto to_at = to.leaf();
        if (!to_at) return std::unexpected(path_failure("rename", to.path(), to_at.error()));
        if (::renameat(from_at->folder.get(), from_at->name.c_str(), to_at->folder.get(), to_at->name.c_str()) != 0)
            return std::unexpected(std::format("failed to rename {} to {}: {}", from.path().string(),
                                               to.path().string(), last_os_error_text()));
        return nullptr;
    });
    add_two("copy_file", "fromPath", "toPath", PathAccess::read, [](Path from, Path to) -> PluginResult {
        // The source is opened before the target, so a source that cannot be read fails before
        // O_TRUNC empties the target.
        auto in = from.open_regular();
        if (!in) return std::unexpected(path_failure("read file", from.path(), in.error()));
        auto out = open_path(to, "open file", O_WRONLY | O_CREAT | O_TRUNC);
        if (!out) return std::unexpected(out.error());
        if (auto copied = copy_bytes(in->get(), out->get()); !copied)
            return std::unexpected(path_failure("copy file", to.path(), copied.error()));
        return nullptr;
    });
}

}  // namespace tovra::shell
