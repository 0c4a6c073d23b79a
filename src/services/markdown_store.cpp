/*
 * Reads, counts, writes and deletes notes in a folder the caller names by text. Each of the four
 * commands first has confined_folder match that text against the NoteFolders it was given, then
 * opens the folder and addresses the files in it by plain name relative to that descriptor, so a
 * folder swapped under the same path midway does not redirect the work. Reading and counting share
 * list_notes; writing and deleting check the names of the whole batch before they touch the disk.
 * Reads and deletes are spread over threads, writes go one after another in request order.
 */
#include "services/markdown_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <format>
#include <set>
#include <system_error>
#include <thread>

#include "support/app_paths.h"
#include "support/file_ops.h"
#include "support/logging/logging.h"
#include "support/os_error.h"
#include "support/path_form.h"
#include "support/utf8.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view log_target = "tovra_lib";
// A note is a transcript: one far larger is no note of ours, and every
// reader of the folder would hold it in memory.
constexpr std::size_t note_size_limit = std::size_t{10} << 20;

// Runs job(0) ... job(n - 1) on a few threads and waits for all of them.
template <class Job>
void parallel_for(std::size_t n, Job&& job) {
    // Shared by the threads: each fetch-and-increment hands out a distinct index, so a job runs
    // once and a slow one holds up only its own thread.
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < n; i = next++) job(i);
    };
    // Counts the calling thread too, so the loop below starts one helper less.
    // hardware_concurrency() may give 0, hence the 1. Three jobs on a machine with 16 threads give
    // min(3, 16, 8) = 3 workers, two of them helpers; n = 0 gives no helper and no job.
    const std::size_t workers = std::min<std::size_t>({n, std::max(1u, std::thread::hardware_concurrency()), 8});
    // Declared after next and work, so it is destroyed first: the jthreads join in their
    // destructors while the counter and the lambda they use still exist. That join is also the
    // wait for jobs the helpers still run when work() returns here.
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread does the rest
        }
    }
    work();
}

bool is_absolute_text(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Gives the normalised path if it equals an allowed folder. A subfolder of an allowed folder is
// refused: the comparison is for equality, not for a prefix.
std::expected<fs::path, std::string> confined_folder(const std::string& directory, const NoteFolders& allowed) {
    if (!is_absolute_text(directory)) return std::unexpected(std::format("Directory must be absolute: {}", directory));
    // A C string ends at its first NUL, so the system calls would see a shorter path than the one
    // compared here; such text goes straight to the refusal.
    if (directory.find('\0') == std::string::npos) {
        const fs::path wanted = normal_path(directory);
        for (const auto& folder : allowed.folders)
            if (normal_path(folder) == wanted) return wanted;
    }
    return std::unexpected(std::format("Directory is outside the application's notes folders: {}", directory));
}

// Opens the folder itself without following a symbolic link in its place;
// the folders above it are taken as they are.
std::expected<UniqueFd, int> open_folder_nofollow(const fs::path& folder) {
    // A path such as "/" has no last name that could be opened relative to a parent, so it is
    // opened directly.
    if (!folder.has_filename()) {
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd) return std::unexpected(errno);
        return fd;
    }
    // O_NOFOLLOW covers only the last step of a path, which is why the last name gets an openat of
    // its own. O_PATH is enough for the parent: it is only a starting point and need not be
    // readable.
    UniqueFd parent(::open(folder.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return std::unexpected(errno);
    UniqueFd fd(::openat(parent.get(), folder.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
}

// "talk.v2.md" gives "md"; "README", "note." and ".md" give an empty text, the last one because
// its only dot is the leading one.
std::string_view extension_of(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

// The second text must already be lower case, as only the first is folded: 'M' (0x4D) | 0x20 is
// 'm' (0x6D). Bytes outside A to Z pass unchanged, whatever the locale.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    return std::ranges::equal(text, lower, [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a | 0x20 : a) == b; });
}

// Notes, and the audio files a capture may have beside its note.
bool is_note_or_recording(std::string_view name) {
    static constexpr std::array kinds{"md", "wav", "m4a", "mp3", "ogg", "opus", "webm", "flac", "aac"};
    const std::string_view extension = extension_of(name);
    return std::ranges::any_of(kinds, [&](std::string_view kind) { return equals_ascii_lower(extension, kind); });
}

// The descriptor travels with the names because they are looked up relative to it when the notes
// are read.
struct Listing {
    UniqueFd folder;
    std::vector<std::string> notes;
};

// Steps shared by reading and counting: no folder means no notes. Like the
// writes, they keep to the notes folders, take the folder itself without
// following a link, and take as notes only files in it, not links to files
// that could lie anywhere.
std::expected<std::optional<Listing>, std::string> list_notes(const std::string& directory_path,
                                                              const NoteFolders& allowed) {
    const auto folder = confined_folder(directory_path, allowed);
    if (!folder) return std::unexpected(folder.error());
    // lstat looks at a link itself, so a link in the folder's place fails the directory test
    // below. A failing lstat counts as no folder, which the callers turn into an empty list or a
    // count of 0.
    struct stat status {};
    if (::lstat(folder->c_str(), &status) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode)) return std::unexpected(std::format("{} is not a directory", directory_path));

    auto fd = open_folder_nofollow(*folder);
    if (!fd)
        return std::unexpected(
            std::format("Failed to read directory {}: {}", directory_path, os_error_text(fd.error())));
    // The listing gets its own descriptor; ours stays for the reads.
    DIR* dir = ::fdopendir(::dup(fd->get()));
    if (dir == nullptr)
        return std::unexpected(std::format("Failed to read directory {}: {}", directory_path, last_os_error_text()));
    Listing listing{std::move(*fd), {}};
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !is_markdown_name(name)) continue;
        // An entry that vanished since readdir named it is passed over, not reported as an error.
        struct stat entry_status {};
        if (::fstatat(listing.folder.get(), entry->d_name, &entry_status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(entry_status.st_mode)) listing.notes.emplace_back(name);
    }
    ::closedir(dir);
    return listing;
}

// Gives nothing for a note that cannot be used, so one bad file does not fail the whole read. Only
// an oversized note is logged; one that cannot be opened or read, or is not valid UTF-8, is
// dropped silently.
std::optional<std::string> read_note(int folder, const std::string& name) {
    auto fd = open_regular_file(folder, name.c_str(), false);
    if (!fd) return std::nullopt;
    auto bytes = read_whole_fd(fd->get(), note_size_limit);
    if (!bytes && bytes.error() == EFBIG) {
        logging::log_warn(log_target, "[Notes] skipped {}: larger than {} MiB", utf8_lossy(name),
                          note_size_limit >> 20);
        return std::nullopt;
    }
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

NoteFolders note_folders(const fs::path& data_dir, const std::optional<std::string>& configured_output_folder) {
    NoteFolders allowed{{data_dir / "recordings"}};
    // A configured folder that is not absolute is left out without an error here; a command that
    // names it is then refused by confined_folder.
    if (configured_output_folder && is_absolute_text(*configured_output_folder))
        allowed.folders.emplace_back(*configured_output_folder);
    return allowed;
}

std::expected<NoteFolders, std::string> note_folders(const std::optional<std::string>& configured_output_folder) {
    auto data_dir = app_data_dir();
    if (!data_dir) return std::unexpected(std::format("Failed to resolve app data directory: {}", data_dir.error()));
    return note_folders(*data_dir, configured_output_folder);
}

std::expected<std::string, std::string> validate_leaf_filename(std::string_view name) {
    if (name.empty()) return std::unexpected(std::string("Filename cannot be empty"));
    const auto invalid = [&] { return std::unexpected(std::format("Invalid filename: {}", name)); };
    if (name.find('\0') != std::string_view::npos || name.front() == '/') return invalid();
    // Read as a path: empty steps and "." steps after the first one fall
    // away, so "a.md/" and "a.md/." name a.md while "./a.md" does not.
    std::vector<std::string_view> steps;
    std::size_t start = 0;
    // Runs once more when start equals the size, so the text after a final slash counts as a step
    // too: "a.md/" gives "a.md" and an empty step, which is dropped. "a/b.md" leaves two steps and
    // fails the count below.
    for (bool first = true; start <= name.size(); first = false) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        const std::string_view step = name.substr(start, end - start);
        if (!step.empty() && (step != "." || first)) steps.push_back(step);
        start = end + 1;
    }
    if (steps.size() != 1 || steps.front() == "." || steps.front() == "..") return invalid();
    return std::string(steps.front());
}

// Case matters: "a.MD" is not listed, counted or written as a note, though the delete command,
// which folds case, accepts it.
bool is_markdown_name(std::string_view name) { return extension_of(name) == "md"; }

std::expected<std::vector<std::string>, std::string> read_markdown_files(const std::string& directory_path,
                                                                         const NoteFolders& allowed) {
    auto listing = list_notes(directory_path, allowed);
    if (!listing) return std::unexpected(listing.error());
    if (!*listing) return std::vector<std::string>{};
    const Listing& found = **listing;

    // One slot per note, each written by one job alone, so the threads need no lock and the result
    // keeps the order of the listing. Slots of skipped notes stay empty and are left out below.
    std::vector<std::optional<std::string>> contents(found.notes.size());
    parallel_for(found.notes.size(),
                 [&](std::size_t i) { contents[i] = read_note(found.folder.get(), found.notes[i]); });
    std::vector<std::string> texts;
    for (auto& content : contents)
        if (content) texts.push_back(std::move(*content));
    return texts;
}

std::expected<std::uint64_t, std::string> count_markdown_files(const std::string& directory_path,
                                                               const NoteFolders& allowed) {
    // Counts by name and file type without opening a note, so the number can be higher than the
    // number of texts read_markdown_files gives, which leaves out oversized and invalid ones.
    auto listing = list_notes(directory_path, allowed);
    if (!listing) return std::unexpected(listing.error());
    return *listing ? (*listing)->notes.size() : 0;
}

std::expected<void, std::string> write_markdown_files(const std::string& directory,
                                                      const std::vector<MarkdownFile>& files,
                                                      const NoteFolders& allowed) {
    auto folder = confined_folder(directory, allowed);
    if (!folder) return std::unexpected(folder.error());

    // The whole batch is checked first: one bad name refuses the request before a folder is
    // created or a note replaced. names[i] is the checked form of files[i].filename, and the write
    // loop relies on that pairing.
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    for (const auto& file : files) {
        auto leaf = validate_leaf_filename(file.filename);
        if (!leaf) return std::unexpected(leaf.error());
        if (!is_markdown_name(*leaf))
            return std::unexpected(std::format("Only markdown files may be written: {}", file.filename));
        // Compares the checked names, so "a.md" and "a.md/" in one request collide instead of the
        // second replacing the first.
        if (!seen.insert(*leaf).second)
            return std::unexpected(std::format("Duplicate filename in request: {}", file.filename));
        names.push_back(std::move(*leaf));
    }

    if (auto created = create_dir_all(*folder); !created)
        return std::unexpected(
            std::format("Failed to create directory {}: {}", directory, os_error_text(created.error())));
    auto dir = open_folder_nofollow(*folder);
    if (!dir)
        return std::unexpected(std::format("Failed to open directory {}: {}", directory, os_error_text(dir.error())));

    // Stops at the first failure; notes already replaced by then stay replaced. The messages show
    // the name as the caller wrote it, while the disk gets the checked one.
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::string& shown = files[i].filename;
        auto replaced = replace_file_at(dir->get(), names[i], files[i].content, 0600);
        if (!replaced) {
            const std::string error = os_error_text(replaced.error().error);
            switch (replaced.error().step) {
                case ReplaceStep::create_temporary:
                    return std::unexpected(std::format("Failed to create temp file for {}: {}", shown, error));
                case ReplaceStep::write:
                    return std::unexpected(std::format("Failed to write {}: {}", shown, error));
                case ReplaceStep::rename:
                    return std::unexpected(std::format("Failed to persist {}: {}", shown, error));
            }
        }
    }
    ::fsync(dir->get());
    return {};
}

std::expected<std::uint32_t, std::string> delete_files_in_directory(const std::string& directory,
                                                                    const std::vector<std::string>& filenames,
                                                                    const NoteFolders& allowed) {
    auto folder = confined_folder(directory, allowed);
    if (!folder) return std::unexpected(folder.error());
    std::vector<std::string> names;
    for (const auto& filename : filenames) {
        auto leaf = validate_leaf_filename(filename);
        if (!leaf) return std::unexpected(leaf.error());
        names.push_back(std::move(*leaf));
    }

    auto dir = open_folder_nofollow(*folder);
    if (!dir) {
        // A folder that does not exist holds nothing to delete, so this is a count of 0 and not an
        // error.
        if (dir.error() == ENOENT) return 0;
        return std::unexpected(std::format("Failed to open directory {}: {}", directory, os_error_text(dir.error())));
    }
    // Atomic because jobs on several threads add to it. A name given twice counts once, since only
    // one unlinkat can succeed for it.
    std::atomic<std::uint32_t> removed{0};
    parallel_for(names.size(), [&](std::size_t i) {
        const std::string& name = names[i];
        struct stat status {};
        // Names that are missing, are no regular file or have another extension are skipped
        // without an error; the caller sees them only as a count lower than the number of names it
        // passed.
        if (::fstatat(dir->get(), name.c_str(), &status, 0) != 0) return;
        if (!S_ISREG(status.st_mode) || !is_note_or_recording(name)) return;
        // unlinkat removes the name itself: where it is a link to a regular file, the link goes
        // and the file it points to stays.
        if (::unlinkat(dir->get(), name.c_str(), 0) == 0) ++removed;
    });
    return removed.load();
}

}  // namespace tovra::services
