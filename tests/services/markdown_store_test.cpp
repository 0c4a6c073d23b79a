#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "services/markdown_store.h"
#include "services_test_support.h"

namespace tovra::services {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class MarkdownStoreTest : public ::testing::Test {
protected:
    fs::path data() const { return temp_ / "data"; }
    fs::path notes() const { return temp_ / "data/recordings"; }
    fs::path output() const { return temp_ / "out"; }
    NoteFolders allowed() const { return note_folders(data(), output().string()); }

    TempDir temp_;
};

TEST(LeafFilename, AcceptsOnePlainNameOnly) {
    struct Case {
        std::string name;
        std::optional<std::string> leaf;  // none: refused
    };
    for (const Case& c : {
             Case{"a.md", "a.md"},
             Case{"a.md/", "a.md"},
             Case{"a.md/.", "a.md"},
             Case{"..md", "..md"},
             Case{"../x.md", std::nullopt},
             Case{"sub/x.md", std::nullopt},
             Case{"/abs.md", std::nullopt},
             Case{"./a.md", std::nullopt},
             Case{".", std::nullopt},
             Case{"..", std::nullopt},
             Case{std::string("a\0b.md", 6), std::nullopt},
         }) {
        auto leaf = validate_leaf_filename(c.name);
        if (c.leaf) {
            EXPECT_EQ(leaf.value_or("refused"), *c.leaf);
        } else {
            EXPECT_EQ(leaf.error(), "Invalid filename: " + c.name);
        }
    }
    EXPECT_EQ(validate_leaf_filename("").error(), "Filename cannot be empty");
}

TEST_F(MarkdownStoreTest, WritesEachNoteWholeAndCreatesTheFolder) {
    ASSERT_TRUE(
        write_markdown_files(notes().string(), {{"a.md", "---\nid: a\n---\nfirst\n"}, {"b.md/", "b"}}, allowed()));
    ASSERT_TRUE(write_markdown_files(notes().string(), {{"a.md", "new"}}, allowed()));

    EXPECT_EQ(testing::entries_of(notes()), (std::set<std::string>{"a.md", "b.md"}));
    EXPECT_EQ(testing::read_file(notes() / "a.md"), "new");
    EXPECT_EQ(testing::read_file(notes() / "b.md"), "b");
    struct stat status {};
    ASSERT_EQ(::stat((notes() / "a.md").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(MarkdownStoreTest, AnEmptyBatchStillCreatesTheFolder) {
    ASSERT_TRUE(write_markdown_files(output().string(), {}, allowed()));
    EXPECT_TRUE(fs::is_directory(output()));
}

TEST_F(MarkdownStoreTest, ABadNameRefusesTheWholeBatchBeforeAnythingIsWritten) {
    struct Case {
        std::vector<MarkdownFile> files;
        std::string message;
    };
    const std::vector<Case> cases{
        {{{"ok.md", "x"}, {"", "x"}}, "Filename cannot be empty"},
        {{{"ok.md", "x"}, {"../x.md", "x"}}, "Invalid filename: ../x.md"},
        {{{"ok.md", "x"}, {"sub/x.md", "x"}}, "Invalid filename: sub/x.md"},
        {{{"ok.md", "x"}, {"a.md", "1"}, {"a.md", "2"}}, "Duplicate filename in request: a.md"},
        {{{"a.md", "1"}, {"a.md/", "2"}}, "Duplicate filename in request: a.md/"},
        {{{"ok.md", "x"}, {"run.sh", "x"}}, "Only markdown files may be written: run.sh"},
        {{{".md", "x"}}, "Only markdown files may be written: .md"},
        {{{"a.MD", "x"}}, "Only markdown files may be written: a.MD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write_markdown_files(notes().string(), c.files, allowed()).error(), c.message);
        EXPECT_FALSE(fs::exists(notes()));
    }
}

// Writes and deletes reach only the application's recordings folder and
// the configured output folder, never by a symbolic link in their place.
TEST_F(MarkdownStoreTest, FoldersAreConfinedToTheNotesFolders) {
    fs::create_directories(temp_ / "elsewhere");
    fs::create_directories(data());
    fs::create_directory_symlink(temp_ / "elsewhere", notes());
    const std::string outside = "Directory is outside the application's notes folders: ";
    struct Case {
        std::string directory;
        std::string message;
        std::string read_message = message;  // reading and counting
    };
    const std::vector<Case> cases{
        {"notes", "Directory must be absolute: notes"},
        {"", "Directory must be absolute: "},
        {"/etc", outside + "/etc"},
        {notes().string() + "/../../elsewhere", outside + notes().string() + "/../../elsewhere"},
        {(notes() / "sub").string(), outside + (notes() / "sub").string()},
        {data().string(), outside + data().string()},
        {notes().string() + std::string("\0x", 2), outside + notes().string() + std::string("\0x", 2)},
        // The link itself is not a folder.
        {notes().string() + "/.", "Failed to open directory " + notes().string() + "/.: Not a directory (os error 20)",
         notes().string() + "/. is not a directory"},
    };
    testing::write_file(temp_ / "elsewhere/keep.md", "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory);
        EXPECT_EQ(write_markdown_files(c.directory, {{"x.md", "x"}}, allowed()).error(), c.message);
        EXPECT_EQ(delete_files_in_directory(c.directory, {"keep.md"}, allowed()).error(), c.message);
        EXPECT_EQ(read_markdown_files(c.directory, allowed()).error(), c.read_message);
        EXPECT_EQ(count_markdown_files(c.directory, allowed()).error(), c.read_message);
    }
    EXPECT_EQ(testing::entries_of(temp_ / "elsewhere"), std::set<std::string>{"keep.md"});
}

TEST_F(MarkdownStoreTest, TheFolderMayBeNamedWithATrailingSeparator) {
    ASSERT_TRUE(write_markdown_files(output().string() + "/", {{"a.md", "x"}}, allowed()));
    EXPECT_EQ(delete_files_in_directory(output().string() + "/./", {"a.md"}, allowed()), 1u);
}

TEST_F(MarkdownStoreTest, DeletesOnlyNotesAndRecordingsThatAreFiles) {
    fs::create_directories(notes() / "sub.md");
    for (const char* name : {"a.md", "native-7.wav", "native-7.m4a", "LOUD.WAV", "notes.txt", ".bashrc"})
        testing::write_file(notes() / name, name);
    testing::write_file(temp_ / "target.md", "stays");
    fs::create_symlink(temp_ / "target.md", notes() / "link.md");

    auto removed = delete_files_in_directory(
        notes().string(),
        {"a.md", "missing.md", "a.md", "native-7.wav", "native-7.m4a", "LOUD.WAV", "notes.txt", ".bashrc", "sub.md",
         "link.md"},
        allowed());

    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 5u);
    EXPECT_EQ(testing::entries_of(notes()), (std::set<std::string>{".bashrc", "notes.txt", "sub.md"}));
    EXPECT_EQ(testing::read_file(temp_ / "target.md"), "stays");
}

TEST_F(MarkdownStoreTest, DeletingRefusesBadNamesAndCountsNothingInAMissingFolder) {
    testing::write_file(notes() / "a.md", "a");
    EXPECT_EQ(delete_files_in_directory(notes().string(), {"a.md", "../a.md"}, allowed()).error(),
              "Invalid filename: ../a.md");
    EXPECT_EQ(delete_files_in_directory(notes().string(), {""}, allowed()).error(), "Filename cannot be empty");
    EXPECT_TRUE(fs::exists(notes() / "a.md"));
    EXPECT_EQ(delete_files_in_directory(output().string(), {"a.md"}, allowed()), 0u);
}

TEST_F(MarkdownStoreTest, ReadsAndCountsTheNotesDirectlyInTheFolder) {
    for (const char* name : {"a.md", "b.MD", "c.md.txt", ".md", "d.md/inner.md"})
        testing::write_file(notes() / name, name);
    testing::write_file(notes() / "e.md", "\xff\xfe not text");
    testing::write_file(temp_ / "target.txt", "through a link");
    fs::create_symlink(temp_ / "target.txt", notes() / "f.md");
    fs::create_symlink(temp_ / "nowhere", notes() / "g.md");

    // A link is not followed out of the folder, wherever it points.
    auto texts = read_markdown_files(notes().string(), allowed());
    ASSERT_TRUE(texts) << texts.error();
    std::ranges::sort(*texts);
    EXPECT_EQ(*texts, (std::vector<std::string>{"a.md"}));
    EXPECT_EQ(count_markdown_files(notes().string(), allowed()), 2u);  // a and e
    EXPECT_EQ(read_markdown_files(output().string(), allowed()), std::vector<std::string>{});
}

// Every reader of the folder would hold a huge note in memory at once.
TEST_F(MarkdownStoreTest, ANoteOver10MiBIsSkipped) {
    testing::write_file(notes() / "a.md", "small");
    testing::write_file(notes() / "big.md", "");
    fs::resize_file(notes() / "big.md", (std::uintmax_t{10} << 20) + 1);
    testing::write_file(notes() / "edge.md", "");
    fs::resize_file(notes() / "edge.md", std::uintmax_t{10} << 20);
    auto texts = read_markdown_files(notes().string(), allowed());
    ASSERT_TRUE(texts) << texts.error();
    std::ranges::sort(*texts, {}, &std::string::size);
    ASSERT_EQ(texts->size(), 2u);
    EXPECT_EQ(texts->front(), "small");
    EXPECT_EQ(texts->back().size(), std::size_t{10} << 20);
    EXPECT_EQ(count_markdown_files(notes().string(), allowed()), 3u);
}

TEST_F(MarkdownStoreTest, ReadingAMissingFolderOrAFile) {
    EXPECT_EQ(read_markdown_files(output().string(), allowed()), std::vector<std::string>{});
    EXPECT_EQ(count_markdown_files(output().string(), allowed()), 0u);
    testing::write_file(output(), "");
    const std::string file = output().string();
    EXPECT_EQ(read_markdown_files(file, allowed()).error(), file + " is not a directory");
    EXPECT_EQ(count_markdown_files(file, allowed()).error(), file + " is not a directory");
}

TEST(NoteFolders, AreTheRecordingsFolderAndAnAbsoluteOutputFolder) {
    EXPECT_EQ(note_folders("/d", std::nullopt).folders, std::vector<fs::path>{"/d/recordings"});
    EXPECT_EQ(note_folders("/d", "/out").folders, (std::vector<fs::path>{"/d/recordings", "/out"}));
    EXPECT_EQ(note_folders("/d", "relative").folders, std::vector<fs::path>{"/d/recordings"});
}

}  // namespace
}  // namespace tovra::services
