/*
 * Checks that a path given relative to an open folder resolves inside it or fails with an errno,
 * for opening files, for finding the folder of a last name and for making folders. Each test runs
 * on a fresh tree, once through openat2 and once through the component walk. Both must give the
 * same results except for a link that stays inside, which the walk refuses. The choice between
 * them is a switch outside the folder handle, so the fixture sets it before a test and resets it
 * afterwards.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/beneath.h"
#include "support/file_ops.h"

namespace tovra {
namespace {

namespace fs = std::filesystem;

// A root folder with a file, a folder, a link inside and links leading out,
// opened both ways: with openat2 and by the component walk.
class BeneathTest : public ::testing::TestWithParam<bool> {
protected:
    BeneathTest() {
        std::string pattern = (fs::temp_directory_path() / "tovra-beneath-XXXXXX").string();
        // EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        base = fs::path(pattern);
        fs::create_directories(base / "root/sub");
        fs::create_directories(base / "outside");
        std::ofstream(base / "root/sub/f.txt") << "inside";
        // Its text differs from the inner file's, so a path that got out would read "secret" and
        // could not pass for "inside".
        std::ofstream(base / "outside/f.txt") << "secret";
        fs::create_directory_symlink("sub", base / "root/inner");
        fs::create_directory_symlink(base / "outside", base / "root/out");
        // Resolved from root/sub, where the link lies: two steps up lead to the base folder, then
        // into outside. The link above reaches the same place by an absolute path.
        fs::create_directory_symlink("../../outside", base / "root/sub/up");
        fs::create_symlink("sub/f.txt", base / "root/file_link");
        // O_PATH gives a handle that serves as a starting point for relative opens but cannot
        // itself be read.
        root = UniqueFd(::open((base / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        use_component_walk_for_testing(GetParam());
    }
    ~BeneathTest() override {
        use_component_walk_for_testing(false);
        fs::remove_all(base);
    }

    // The text of the file, or the errno of the open.
    std::string read(const fs::path& relative) {
        // Returning the text or the errno as one string lets a table row state either outcome.
        auto fd = open_beneath(root.get(), relative, O_RDONLY);
        if (!fd) return "errno " + std::to_string(fd.error());
        auto text = read_whole_fd(fd->get());
        return text ? *text : "read failed";
    }

    bool walking() const { return GetParam(); }

    fs::path base;
    UniqueFd root;
};

TEST_P(BeneathTest, PathsResolveInsideTheFolderOrFail) {
    const std::string exdev = "errno " + std::to_string(EXDEV);
    const std::string eloop = "errno " + std::to_string(ELOOP);
    struct Case {
        fs::path relative;
        std::string read;
    };
    // EXDEV stands for a path that is refused for leaving the folder. "sub/../sub/f.txt" gets it
    // as well although it would end inside, so staying inside overall does not excuse a "..".
    // ELOOP stands for a link as the last component, even one that points inside.
    const std::vector<Case> cases = {
        {"sub/f.txt", "inside"},
        {"./sub//f.txt", "inside"},
        {"inner/f.txt", walking() ? exdev : "inside"},  // the walk follows no link
        {"out/f.txt", exdev},
        {"sub/up/f.txt", exdev},
        {"sub/../sub/f.txt", exdev},
        {"../outside/f.txt", exdev},
        {base / "outside/f.txt", exdev},
        {"file_link", eloop},
        {"sub/none", "errno " + std::to_string(ENOENT)},
    };
    for (const Case& c : cases) EXPECT_EQ(read(c.relative), c.read) << c.relative;

    // O_PATH takes a link at the end as the link itself.
    auto link = open_beneath(root.get(), "file_link", O_PATH);
    ASSERT_TRUE(link);
    struct stat s {};
    ASSERT_EQ(::fstat(link->get(), &s), 0);
    EXPECT_TRUE(S_ISLNK(s.st_mode));
    // The folder itself.
    auto self = open_beneath(root.get(), "", O_RDONLY | O_DIRECTORY);
    ASSERT_TRUE(self);
    // A regular file only: not a folder, not a link.
    EXPECT_TRUE(open_regular_beneath(root.get(), "sub/f.txt"));
    // The errno names the reason: EISDIR for a folder, ELOOP for a link at the end, EXDEV for a
    // link on the way that leads out.
    EXPECT_EQ(open_regular_beneath(root.get(), "sub").error(), EISDIR);
    EXPECT_EQ(open_regular_beneath(root.get(), "file_link").error(), ELOOP);
    EXPECT_EQ(open_regular_beneath(root.get(), "out/f.txt").error(), EXDEV);
}

TEST_P(BeneathTest, LeavesAndFoldersAreMadeInsideOnly) {
    // The result is an open handle on the parent folder plus the last name, so later calls can act
    // on the name without resolving the path again.
    auto leaf = open_leaf_beneath(root.get(), "sub/f.txt");
    ASSERT_TRUE(leaf);
    EXPECT_EQ(leaf->name, "f.txt");
    struct stat s {};
    EXPECT_EQ(::fstatat(leaf->folder.get(), leaf->name.c_str(), &s, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(open_leaf_beneath(root.get(), "out/f.txt").error(), EXDEV);
    // An empty path has no last name to split off.
    EXPECT_EQ(open_leaf_beneath(root.get(), "").error(), EINVAL);

    ::umask(0);
    // With no umask in force, the modes checked below depend on the argument alone. Both new
    // levels must get 0700, the intermediate one included.
    EXPECT_TRUE(create_dirs_beneath(root.get(), "sub/a/b", 0700));
    ::umask(022);
    for (const char* made : {"root/sub/a", "root/sub/a/b"}) {
        ASSERT_EQ(::lstat((base / made).c_str(), &s), 0) << made;
        EXPECT_TRUE(S_ISDIR(s.st_mode));
        // The mask drops the file type bits and keeps the permissions with the set-id and sticky
        // bits.
        EXPECT_EQ(s.st_mode & 07777, 0700u) << made;
    }
    EXPECT_TRUE(create_dirs_beneath(root.get(), "sub/a/b", 0700));  // there already
    EXPECT_EQ(create_dirs_beneath(root.get(), "out/x", 0700).error(), EXDEV);
    // As the last component, "out" exists but is a link, so it does not count as a folder already
    // made. With "/x" after it, the same link would have to be crossed, hence EXDEV above.
    EXPECT_EQ(create_dirs_beneath(root.get(), "out", 0700).error(), ENOTDIR);
    EXPECT_FALSE(fs::exists(base / "outside/x"));
}

INSTANTIATE_TEST_SUITE_P(Openat2AndWalk, BeneathTest, ::testing::Values(false, true),
                         [](const auto& test) { return test.param ? "ComponentWalk" : "Openat2"; });

}  // namespace
}  // namespace tovra
