/*
 * Reads, opens and replaces files through descriptors, reporting failures as errno values. Opening
 * checks the file type both before and after the open, so that only regular files get through.
 * Replacing writes a temporary file beside the target, syncs it and renames it over the target, so
 * a reader sees either the old content or the new. The temporary's name follows a fixed pattern
 * that replaced_file_of_temporary() can take apart again.
 */
#include "support/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <random>

#include "support/beneath.h"
#include "support/private_dirs.h"
#include "support/process_umask.h"

namespace tovra {

std::expected<void, int> create_dir_all(const std::filesystem::path& dir) { return create_private_dirs(dir); }

// Copies the permission bits of the file about to be replaced onto fd. If the name is missing or
// is not a regular file, a symbolic link included, fd keeps the mode it was created with.
void keep_mode_of_existing(int dir_fd, const std::string& name, int fd) {
    struct stat existing {};
    if (::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
}

namespace {

// Reads to the end of the descriptor into any container of bytes.
// More than `limit` bytes fails with EFBIG.
template <class Bytes>
std::expected<Bytes, int> read_all(int fd, std::size_t limit = std::numeric_limits<std::size_t>::max()) {
    Bytes bytes;
    std::array<char, 65536> buffer;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return bytes;
        // The size never exceeds the limit, so the subtraction cannot wrap. With a limit of 10 and
        // 8 bytes held, a read of 2 is kept and a read of 3 fails.
        if (static_cast<std::size_t>(n) > limit - bytes.size()) return std::unexpected(EFBIG);
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
    }
}

template <class Bytes>
std::expected<Bytes, int> read_all(const std::filesystem::path& path) {
    auto fd = open_regular_file(AT_FDCWD, path.c_str());
    if (!fd) return std::unexpected(fd.error());
    return read_all<Bytes>(fd->get());
}

constexpr std::size_t temporary_random_length = 6;
constexpr std::string_view replace_temporary_suffix = ".tmp";

// 0 for a regular file, else the error that refuses it.
int non_regular_error(const struct stat& status) {
    if (S_ISREG(status.st_mode)) return 0;
    return S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
}

// Accepts exactly the alphabet of random_alnum(); if the two drift apart, temporaries are no
// longer recognised.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

namespace {

// O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a terminal
// from becoming the controlling one.
constexpr int regular_open_flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The second look at a file opened without waiting: still a regular file;
// then reads may wait again.
std::expected<UniqueFd, int> checked_regular(UniqueFd fd) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(errno);
    if (const int refused = non_regular_error(status)) return std::unexpected(refused);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
    return fd;
}

}  // namespace

// With follow_links false, a link already there is refused with EINVAL by the type check, and one
// swapped in before the open fails through O_NOFOLLOW.
std::expected<UniqueFd, int> open_regular_file(int dir_fd, const char* name, bool follow_links) {
    // Looked at before opening, so that no device is opened at all ...
    struct stat status {};
    if (::fstatat(dir_fd, name, &status, follow_links ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
    if (const int refused = non_regular_error(status)) return std::unexpected(refused);
    // ... and again after, without waiting, in case the name changed meanwhile.
    UniqueFd fd(::openat(dir_fd, name, regular_open_flags | (follow_links ? 0 : O_NOFOLLOW)));
    if (!fd) return std::unexpected(errno);
    return checked_regular(std::move(fd));
}

std::expected<UniqueFd, int> open_regular_beneath(int folder, const std::filesystem::path& relative) {
    // A descriptor that opens nothing first, as fstatat above.
    auto probe = open_beneath(folder, relative, O_PATH);
    if (!probe) return probe;
    struct stat status {};
    if (::fstat(probe->get(), &status) != 0) return std::unexpected(errno);
    // Checked separately so that a link reports ELOOP; non_regular_error() would call it EINVAL.
    if (S_ISLNK(status.st_mode)) return std::unexpected(ELOOP);
    if (const int refused = non_regular_error(status)) return std::unexpected(refused);
    auto fd = open_beneath(folder, relative, regular_open_flags);
    if (!fd) return fd;
    return checked_regular(std::move(*fd));
}

std::expected<std::string, int> read_whole_fd(int fd) { return read_all<std::string>(fd); }

std::expected<std::string, int> read_whole_fd(int fd, std::size_t limit) { return read_all<std::string>(fd, limit); }

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    return read_all<std::string>(path);
}

std::expected<std::vector<std::uint8_t>, int> read_whole_file_bytes(const std::filesystem::path& path) {
    return read_all<std::vector<std::uint8_t>>(path);
}

std::expected<void, int> write_whole_fd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string random_alnum(std::size_t n) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // One generator per thread, seeded on first use, so callers need no lock.
    thread_local std::mt19937_64 random{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text(n, ' ');
    for (auto& c : text) c = alphabet[pick(random)];
    return text;
}

std::expected<std::pair<UniqueFd, std::string>, int> create_temporary_in(int dir_fd, std::string_view prefix,
                                                                         std::string_view suffix, mode_t mode) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = std::string(prefix) + random_alnum(temporary_random_length) + std::string(suffix);
        // O_EXCL makes creation fail with EEXIST when the name is taken, even by a dangling link.
        // Only that error leads to another random name; others end the loop at once.
        const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            // The mode asked, less the user's own umask rather than the
            // process's stricter one.
            ::fchmod(fd, mode & ~user_umask());
            return std::pair{UniqueFd(fd), std::move(name)};
        }
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

// On any failure the target is left as it was and the temporary is unlinked; the returned step
// says how far the work got.
std::expected<void, ReplaceFailure> replace_file_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                    mode_t mode) {
    auto temporary = create_temporary_in(dir_fd, "." + name + ".", replace_temporary_suffix, mode);
    if (!temporary) return std::unexpected(ReplaceFailure{ReplaceStep::create_temporary, temporary.error()});
    auto& [file, temporary_name] = *temporary;
    keep_mode_of_existing(dir_fd, name, file.get());

    // The error is passed by value, so errno is captured before the close and unlink here can
    // overwrite it.
    const auto fail = [&](ReplaceStep step, int error) -> std::expected<void, ReplaceFailure> {
        file.reset();
        ::unlinkat(dir_fd, temporary_name.c_str(), 0);
        return std::unexpected(ReplaceFailure{step, error});
    };
    if (auto written = write_whole_fd(file.get(), bytes); !written) return fail(ReplaceStep::write, written.error());
    // Must come before the rename: otherwise a crash could leave the target's name on a file whose
    // data never reached the disk.
    if (::fsync(file.get()) != 0) return fail(ReplaceStep::write, errno);
    // Closed by hand because close can still report a write error; release() gives up ownership so
    // the descriptor is not closed twice.
    if (::close(file.release()) != 0) return fail(ReplaceStep::write, errno);
    if (::renameat(dir_fd, temporary_name.c_str(), dir_fd, name.c_str()) != 0) return fail(ReplaceStep::rename, errno);
    return {};
}

std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    // A bare "notes.txt" has no parent path, so the current folder is opened instead.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    if (auto replaced = replace_file_at(dir.get(), target.filename().string(), bytes, mode); !replaced)
        return std::unexpected(replaced.error().error);
    // The rename itself is made durable with the folder.
    ::fsync(dir.get());
    return {};
}

std::optional<std::string_view> replaced_file_of_temporary(std::string_view name) {
    // "." target "." random ".tmp", with a target of at least one character.
    const std::size_t tail = 1 + temporary_random_length + replace_temporary_suffix.size();
    // The length check comes first because the offsets below count back from the end. The tail is
    // 1 + 6 + 4 = 11 characters, so the shortest match has 13: ".a.Ab3xYz.tmp" gives "a".
    if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(replace_temporary_suffix)) return std::nullopt;
    const std::string_view random = name.substr(name.size() - tail + 1, temporary_random_length);
    if (name[name.size() - tail] != '.' || !std::ranges::all_of(random, is_alnum)) return std::nullopt;
    // The result is a view into the caller's name and is valid only as long as that text is.
    return name.substr(1, name.size() - 1 - tail);
}

std::optional<u128> modified_at_ms(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // Times before the epoch give nothing, as the unsigned result cannot hold them. Otherwise part
    // milliseconds are cut off: 5 s and 250,999,999 ns give 5250.
    if (status.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<u128>(status.st_mtim.tv_sec) * 1000 + static_cast<u128>(status.st_mtim.tv_nsec / 1'000'000);
}

std::expected<std::filesystem::path, int> current_executable_path() {
    std::error_code error;
    // The kernel's link names the running binary whatever argv[0] or the working directory say.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.value());
    return path;
}

}  // namespace tovra
