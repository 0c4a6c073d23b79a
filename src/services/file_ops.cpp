/*
 * File helpers over POSIX descriptors that report failure as an errno value. The reading functions
 * share one loop that collects bytes until the end of input, and writing has a matching loop for
 * partial writes. Replacing a file joins the pieces: a uniquely named temporary file is created
 * beside the target, given the old file's mode, written, synced and renamed over it. Until that
 * rename the target keeps its old contents.
 */
#include "services/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <random>

#include "support/private_dirs.h"

namespace tovra::services {

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::expected<void, int> create_dir_all(const std::filesystem::path& dir) { return create_private_dirs(dir); }

// The temporary file takes over the mode of the file it will replace: an old file with 0640 turns
// a new 0600 into 0640. A symbolic link or a missing file lends nothing, and the mode from
// creation stays.
void keep_mode_of_existing(int dir_fd, const std::string& name, int fd) {
    struct stat existing {};
    if (::fstatat(dir_fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
        ::fchmod(fd, existing.st_mode & 07777);
}

namespace {

// Reads to the end of the descriptor into any container of bytes.
template <class Bytes>
std::expected<Bytes, int> read_all(int fd) {
    Bytes bytes;
    std::array<char, 65536> buffer;
    for (;;) {
        // One read may return less than the buffer holds, so only 0 means the end. An interrupted
        // call is repeated, and any other error discards what was collected.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) return bytes;
        bytes.insert(bytes.end(), buffer.data(), buffer.data() + n);
    }
}

template <class Bytes>
std::expected<Bytes, int> read_all(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return read_all<Bytes>(fd.get());
}

}  // namespace

// Starts at the descriptor's current offset and leaves closing it to the caller.
std::expected<std::string, int> read_whole_fd(int fd) { return read_all<std::string>(fd); }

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
        // A write may take only part: if 4 of 10 bytes were accepted, the next round sends the
        // remaining 6. Empty input succeeds without a call.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

std::string random_alnum(std::size_t n) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    // Both bounds are inclusive, so the last index is 61 for the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text(n, ' ');
    for (auto& c : text) c = alphabet[pick(random)];
    return text;
}

// O_EXCL makes creation fail if the name exists, so uniqueness rests on the file system and not on
// the random letters. Only that collision is retried, up to 64 times. The caller must rename or
// remove the file.
std::expected<std::pair<UniqueFd, std::string>, int> create_temporary_in(int dir_fd, std::string_view prefix,
                                                                         std::string_view suffix, mode_t mode) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = std::string(prefix) + random_alnum(6) + std::string(suffix);
        const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{UniqueFd(fd), std::move(name)};
        if (errno != EEXIST) return std::unexpected(errno);
    }
    return std::unexpected(EEXIST);
}

std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode) {
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(errno);
    // The temporary file lies in the target's own folder because a rename cannot cross file
    // systems. For "state.json" the name looks like ".state.json.aB3xY9.tmp".
    auto temporary = create_temporary_in(dir.get(), "." + target.filename().string() + ".", ".tmp", mode);
    if (!temporary) return std::unexpected(temporary.error());
    auto& [file, name] = *temporary;
    keep_mode_of_existing(dir.get(), target.filename().string(), file.get());

    // The error comes in as a value, so the clean-up calls may change errno without losing it.
    const auto fail = [&](int error) -> std::expected<void, int> {
        file.reset();
        ::unlinkat(dir.get(), name.c_str(), 0);
        return std::unexpected(error);
    };
    if (auto written = write_whole_fd(file.get(), bytes); !written) return fail(written.error());
    // Synced before the rename, or a crash could leave the target's name on incomplete data.
    if (::fsync(file.get()) != 0) return fail(errno);
    // Ownership is released first so the descriptor is not closed twice; close itself can still
    // report a write error.
    if (::close(file.release()) != 0) return fail(errno);
    if (::renameat(dir.get(), name.c_str(), dir.get(), target.filename().c_str()) != 0) return fail(errno);
    // The rename itself is made durable with the folder.
    ::fsync(dir.get());
    return {};
}

std::optional<u128> modified_at_ms(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    // A time before 1970 would wrap around in the unsigned result.
    if (status.st_mtim.tv_sec < 0) return std::nullopt;
    // 1700000000 s and 123456789 ns give 1700000000123.
    return static_cast<u128>(status.st_mtim.tv_sec) * 1000 + static_cast<u128>(status.st_mtim.tv_nsec / 1'000'000);
}

std::expected<std::filesystem::path, int> current_executable_path() {
    std::error_code error;
    // For a program removed while it runs, Linux appends " (deleted)" to this link's text.
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(error.value());
    return path;
}

}  // namespace tovra::services
