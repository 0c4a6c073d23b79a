#pragma once
// Temporary files that our own writers leave behind when the process is
// killed while writing: the files replaced whole in the application data
// folder and in the notes folders, and the partial files of downloads below
// the models folder. They are removed at start; nothing else is touched.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace tovra::services {

struct StaleTemporaryFolders {
    std::filesystem::path data_dir;
    std::vector<std::string> data_files;  // the files replaced whole in data_dir
    std::vector<std::filesystem::path> note_folders;
    std::filesystem::path models_dir;
};

// A replace temporary counts as stale once it has not changed for this long.
// A write takes milliseconds; one still under way in another process keeps
// its file fresh.
inline constexpr std::chrono::minutes stale_temporary_age{10};

// Removes the replace temporaries (".<name>.<6 letters and digits>.tmp") of
// the data files and of notes that are older than stale_temporary_age, and
// every partial download (a hidden name ending in ".part") below the models
// folder that no download holds locked. Gives how many went.
std::size_t remove_stale_temporaries(const StaleTemporaryFolders& folders,
                                     std::chrono::system_clock::time_point now);

}  // namespace tovra::services
