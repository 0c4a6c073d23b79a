#pragma once
// File-system steps the application's stores share: folders made with their
// parents, whole reads and writes, files replaced through a temporary file
// and a rename, and modification times. Failures are errno values; callers
// word them into their own messages.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/u128.h"
#include "support/unique_fd.h"

namespace tovra {

// mkdir -p with each created folder 0700 (create_private_dirs); folders
// that exist already, also ones made meanwhile by someone else, are no error.
std::expected<void, int> create_dir_all(const std::filesystem::path& dir);

// Gives the new file fd the permission bits of the regular file `name` in
// the folder, when there is one: a file that is replaced keeps its mode.
void keep_mode_of_existing(int dir_fd, const std::string& name, int fd);

// Opens a regular file (symbolic links followed unless follow_links is
// false; a link is then refused) for reading. Anything else is refused
// without waiting, as opening a FIFO without a writer would: EISDIR for a
// folder, EINVAL for the rest.
std::expected<UniqueFd, int> open_regular_file(int dir_fd, const char* name, bool follow_links = true);
// The same for a path beneath a folder's descriptor (support/beneath.h),
// never following a link at the end (ELOOP).
std::expected<UniqueFd, int> open_regular_beneath(int folder, const std::filesystem::path& relative);

std::expected<std::string, int> read_whole_fd(int fd);
// The same for at most `limit` bytes: a longer file fails with EFBIG.
std::expected<std::string, int> read_whole_fd(int fd, std::size_t limit);
// Whole reads of regular files only (open_regular_file).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);
// The same, as bytes (recordings handed to the transcription).
std::expected<std::vector<std::uint8_t>, int> read_whole_file_bytes(const std::filesystem::path& path);
std::expected<void, int> write_whole_fd(int fd, std::string_view bytes);

// n random ASCII letters and digits.
std::string random_alnum(std::size_t n);

// Creates a new file in the folder under a name nobody uses yet (prefix,
// random letters and digits, suffix), without following a symbolic link,
// with `mode` less the user's umask (user_umask). Gives the open descriptor
// (write only) and the name.
std::expected<std::pair<UniqueFd, std::string>, int> create_temporary_in(int dir_fd, std::string_view prefix,
                                                                         std::string_view suffix, mode_t mode);

// Writes the bytes to a new temporary file in the target's folder, forces
// them to the disk and renames the file over the target, so that readers
// see the old or the new content whole. A new target gets `mode`; an
// existing one keeps its own. On failure the temporary file is gone and
// the target is as it was. The temporary file is named
// ".<target name>.<6 letters and digits>.tmp".
std::expected<void, int> replace_file(const std::filesystem::path& target, std::string_view bytes, mode_t mode);

// The same inside an open folder, telling which step failed; the folder
// itself is not forced to the disk.
enum class ReplaceStep { create_temporary, write, rename };
struct ReplaceFailure {
    ReplaceStep step;
    int error;
};
std::expected<void, ReplaceFailure> replace_file_at(int dir_fd, const std::string& name, std::string_view bytes,
                                                    mode_t mode);

// The target's name when `name` has the shape of replace_file's temporary
// files; none otherwise.
std::optional<std::string_view> replaced_file_of_temporary(std::string_view name);

// The modification time (symbolic links followed) in milliseconds since
// the Unix epoch; none when it cannot be read or lies before the epoch.
std::optional<u128> modified_at_ms(const std::filesystem::path& path);

// The running program's own file, from /proc/self/exe.
std::expected<std::filesystem::path, int> current_executable_path();

}  // namespace tovra
