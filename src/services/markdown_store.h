#pragma once
// The notes folder: reading and counting the markdown notes of a folder,
// writing a batch of notes (each replaced whole) and deleting a batch of
// files by name. Every command is held to the application's own notes
// folders: names are plain file names, writes make only ".md" files,
// deletes remove only notes and recordings, reads take only files (no
// links), and the folder itself is opened without following a symbolic link.
// Notes larger than 10 MiB are skipped (logged).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/json/record.h"

namespace tovra::services {

struct MarkdownFile {
    std::string filename;
    std::string content;

    bool operator==(const MarkdownFile&) const = default;
};

// The folders the commands may work in: the recordings folder of the
// application data folder and the output folder, if the caller admits one
// (for pages: only an output folder the person picked for writing).
struct NoteFolders {
    std::vector<std::filesystem::path> folders;
};

NoteFolders note_folders(const std::filesystem::path& data_dir,
                         const std::optional<std::string>& configured_output_folder);
// Under the application data folder; "Failed to resolve app data
// directory: {}" when there is none.
std::expected<NoteFolders, std::string> note_folders(const std::optional<std::string>& configured_output_folder);

// The one plain file name the text names ("a.md/" names a.md), or
// "Filename cannot be empty" / "Invalid filename: {}".
std::expected<std::string, std::string> validate_leaf_filename(std::string_view name);

// A note: the text after the last dot (not a leading one) is exactly "md".
bool is_markdown_name(std::string_view name);

// The commands.
std::expected<std::vector<std::string>, std::string> read_markdown_files(const std::string& directory_path,
                                                                         const NoteFolders& allowed);
std::expected<std::uint64_t, std::string> count_markdown_files(const std::string& directory_path,
                                                               const NoteFolders& allowed);
std::expected<void, std::string> write_markdown_files(const std::string& directory,
                                                      const std::vector<MarkdownFile>& files,
                                                      const NoteFolders& allowed);
std::expected<std::uint32_t, std::string> delete_files_in_directory(const std::string& directory,
                                                                    const std::vector<std::string>& filenames,
                                                                    const NoteFolders& allowed);

}  // namespace tovra::services

namespace tovra::json {

template <>
struct RecordTraits<services::MarkdownFile> {
    using T = services::MarkdownFile;
    static constexpr std::string_view name = "MarkdownFile";
    static constexpr auto fields = std::tuple{
        field("filename", &T::filename),
        field("content", &T::content),
    };
};

}  // namespace tovra::json
