// The application's files are a person's dictations: new files are the
// user's alone (0600) and new folders too (0700), whatever the umask lets
// through, and a file that is replaced keeps the mode it had.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "services/local_analytics.h"
#include "services/markdown_store.h"
#include "services/services_test_support.h"
#include "support/clock.h"
#include "support/file_ops.h"
#include "support/private_dirs.h"
#include "support/process_umask.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr fs::perms private_file = fs::perms::owner_read | fs::perms::owner_write;
constexpr fs::perms private_folder = fs::perms::owner_all;

fs::perms mode_of(const fs::path& path) { return fs::symlink_status(path).permissions(); }

class FileModes : public ::testing::Test {
protected:
    // The usual umask, under which 0666 and 0777 would give files and
    // folders every local user can read.
    void SetUp() override { previous_umask_ = ::umask(022); }
    void TearDown() override { ::umask(previous_umask_); }

    fs::path notes() const { return temp_ / "data/recordings"; }
    NoteFolders allowed() const { return note_folders(temp_ / "data", std::nullopt); }

    TempDir temp_;

private:
    mode_t previous_umask_ = 0;
};

TEST_F(FileModes, NewFilesAndFoldersAreTheUsersAlone) {
    ASSERT_TRUE(create_dir_all(temp_ / "a/b/c"));
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(temp_ / folder), private_folder) << folder;

    ASSERT_TRUE(replace_file(temp_ / "a/config.json", "{}", 0600));
    EXPECT_EQ(mode_of(temp_ / "a/config.json"), private_file);

    ASSERT_TRUE(write_markdown_files(notes().string(), {{"n.md", "note"}}, allowed()));
    EXPECT_EQ(mode_of(temp_ / "data"), private_folder);
    EXPECT_EQ(mode_of(notes()), private_folder);
    EXPECT_EQ(mode_of(notes() / "n.md"), private_file);

    ASSERT_TRUE(log_local_analytics_event(nlohmann::json{{"event", "x"}}, temp_ / "state", FakeClock()));
    for (const auto& entry : fs::recursive_directory_iterator(temp_ / "state"))
        EXPECT_EQ(mode_of(entry.path()), entry.is_directory() ? private_folder : private_file) << entry.path();
}

// Both roads that rewrite a note, and every other file replaced whole,
// leave its mode as it was: a note the user opened to others stays open,
// a private one stays private.
TEST_F(FileModes, AReplacedFileKeepsItsMode) {
    const std::vector<std::pair<const char*, std::function<bool(const fs::path&)>>> roads{
        {"replace_file", [](const fs::path& path) { return replace_file(path, "new", 0600).has_value(); }},
        {"write_markdown_files",
         [this](const fs::path& path) {
             return write_markdown_files(path.parent_path().string(), {{path.filename().string(), "new"}}, allowed())
                 .has_value();
         }},
    };
    fs::create_directories(notes());
    for (const auto& [road, replace] : roads) {
        for (const fs::perms mode : {fs::perms(0644), fs::perms(0640), fs::perms(0600)}) {
            SCOPED_TRACE(std::format("{} {:o}", road, static_cast<int>(mode)));
            const fs::path note = notes() / "kept.md";
            testing::write_file(note, "old");
            fs::permissions(note, mode);
            ASSERT_TRUE(replace(note));
            EXPECT_EQ(testing::read_file(note), "new");
            EXPECT_EQ(mode_of(note), mode);
        }
    }
}

// The application's own top folders are closed at start, also ones an
// earlier version left open: nothing beneath them is then in reach of
// another user, whatever its own mode.
TEST_F(FileModes, TheApplicationsOwnFoldersAreClosed) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before;
    };
    const Case cases[] = {
        {"missing, with its parents", [](const fs::path&) {}},
        {"open to all", [](const fs::path& dir) { fs::create_directories(dir), fs::permissions(dir, fs::perms(0755)); }},
        {"open to the group", [](const fs::path& dir) { fs::create_directories(dir), fs::permissions(dir, fs::perms(0770)); }},
        {"private already", [](const fs::path& dir) { fs::create_directories(dir), fs::permissions(dir, private_folder); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = temp_ / c.name / "com.tovra.app";
        c.before(dir);
        ASSERT_TRUE(make_private_dir(dir));
        EXPECT_EQ(mode_of(dir), private_folder);
    }
    // A folder the user moved elsewhere and linked: the folder is closed.
    const fs::path moved = temp_ / "other-disk";
    fs::create_directory(moved);
    fs::permissions(moved, fs::perms(0755));
    fs::create_directory_symlink(moved, temp_ / "linked");
    ASSERT_TRUE(make_private_dir(temp_ / "linked"));
    EXPECT_EQ(mode_of(moved), private_folder);

    testing::write_file(temp_ / "a-file", "");
    EXPECT_EQ(make_private_dir(temp_ / "a-file"), std::unexpected(EEXIST));
}

// Under the application's umask what WebKit and the toolkit create is the
// user's alone; the files the application writes itself keep the mode they
// name, less the user's own umask, as they had before.
TEST_F(FileModes, UnderThePrivateUmaskOwnFilesKeepTheirModes) {
    use_private_umask();
    EXPECT_EQ(user_umask(), 022);
    testing::write_file(temp_ / "made-by-a-library", "");
    EXPECT_EQ(mode_of(temp_ / "made-by-a-library"), private_file);

    ASSERT_TRUE(replace_file(temp_ / "autostart.desktop", "[Desktop Entry]", 0644));
    EXPECT_EQ(mode_of(temp_ / "autostart.desktop"), fs::perms(0644));
    ASSERT_TRUE(replace_file(temp_ / "config.json", "{}", 0600));
    EXPECT_EQ(mode_of(temp_ / "config.json"), private_file);
    {
        const WithUserUmask user;
        EXPECT_EQ(::umask(022), 022);
    }
    EXPECT_EQ(::umask(077), 077);
}

}  // namespace
}  // namespace tovra::services
