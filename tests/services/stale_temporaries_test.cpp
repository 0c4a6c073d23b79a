/*
 * Tests how leftover temporary files are recognised by name and removed from a set of folders. The
 * first test checks the name rule alone. The second builds a folder tree of files that must go and
 * files that must stay, runs the removal over it and compares the result with both lists. It runs
 * the removal again after releasing a file lock, so the state left by the first run matters to the
 * second.
 */
#include "services/stale_temporaries.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "services/services_test_support.h"
#include "support/file_ops.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// A matching name is a dot, the target, a dot, six letters or digits and ".tmp":
// ".a.md.000000.tmp" gives "a.md". In "..abcdef.tmp" nothing is left for the target, so there is
// no match.
TEST(ReplaceTemporaries, OnlyTheWritersShapeNamesATarget) {
    const struct {
        std::string_view name;
        std::optional<std::string_view> target;
    } cases[] = {
        {".runtime-config.json.Ab12Cd.tmp", "runtime-config.json"},
        {".a.md.000000.tmp", "a.md"},
        {".a.md.abcde.tmp", std::nullopt},    // five random characters
        {".a.md.abcdefg.tmp", std::nullopt},  // seven
        {".a.md.ab-def.tmp", std::nullopt},
        {"a.md.abcdef.tmp", std::nullopt},  // not hidden
        {"..abcdef.tmp", std::nullopt},     // no target
        {".a.md.abcdef.tmp.swp", std::nullopt},
        {".tmpabc123", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(replaced_file_of_temporary(c.name), c.target) << c.name;
}

// Only our writers' temporaries in our folders go: replace temporaries once
// they are old enough, partial downloads when no download holds them.
TEST(StaleTemporaries, RemovesOnlyWhatOurWritersLeftBehind) {
    TempDir temp;
    const fs::path data = temp / "data";
    const fs::path notes = data / "recordings";
    const fs::path output = temp / "out";
    const fs::path models = data / "models";
    const auto now = std::chrono::system_clock::now();
    // One minute past the age limit. File times have their own clock, so the age is taken off that
    // clock's now and not off the system time passed to the removal.
    const auto old = fs::file_time_type::clock::now() - stale_temporary_age - std::chrono::minutes(1);
    // The time is set after the write, because writing would make the file fresh again.
    const auto file = [&](const fs::path& path, bool is_old = true) {
        testing::write_file(path, "x");
        if (is_old) fs::last_write_time(path, old);
    };

    const std::vector<fs::path> stale = {
        data / ".runtime-config.json.Ab12Cd.tmp",
        data / ".accessibility-recovery.json.aaaaaa.tmp",
        notes / ".native-1.md.Qw3rty.tmp",
        output / ".note.md.abc123.tmp",
        models / "whisper/.ggml-base.bin.part",
        models / "parakeet/m/.encoder.onnx.Ab12Cd.part",
    };
    const std::vector<fs::path> kept = {
        data / ".runtime-config.json.Zz99Yy.tmp",  // fresh: a writer may be at work
        data / ".other.json.aaaaaa.tmp",
        data / "runtime-config.json",
        notes / ".native-1.wav.Qw3rty.tmp",
        notes / "native-1.md",
        output / ".tmpabc123",
        temp / "elsewhere/.note.md.abc123.tmp",
        temp / "elsewhere/.model.bin.part",
        models / "whisper/ggml-base.bin",
        models / "whisper/model.part",
        models / "parakeet/m/.decoder.onnx.part",  // a download holds it
    };
    for (const auto& path : stale) file(path);
    // Only the first kept path stays fresh, so it must remain at the front of the list. The others
    // are old too, which shows that their name, place or lock keeps them and not their age.
    for (const auto& path : kept) file(path, path != kept.front());
    // These links lead from searched folders to matching names in "elsewhere"; those files survive
    // only if the removal does not follow directory links.
    fs::create_directory_symlink(temp / "elsewhere", models / "linked");
    fs::create_directory_symlink(temp / "elsewhere", output / "linked");

    // An flock lock belongs to the open file description, so it also conflicts with a separate
    // open in the same process. That lets the test play the download.
    UniqueFd held(::open((models / "parakeet/m/.decoder.onnx.part").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(held);
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    const StaleTemporaryFolders folders{
        .data_dir = data,
        .data_files = {"runtime-config.json", "accessibility-recovery.json"},
        .note_folders = {notes, output},
        .models_dir = models,
    };
    // The count must match as well, so a file removed outside both lists is noticed.
    EXPECT_EQ(remove_stale_temporaries(folders, now), stale.size());
    for (const auto& path : stale) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;

    // Once the download lets go, its partial file is stale as well.
    held.reset();
    // The six stale files are already gone, so only the released one is counted.
    EXPECT_EQ(remove_stale_temporaries(folders, now), 1u);
    EXPECT_FALSE(fs::exists(models / "parakeet/m/.decoder.onnx.part"));
}

}  // namespace
}  // namespace tovra::services
