/*
 * Exercises the store of user-picked paths against real files in a private temporary folder. Each
 * test loads a store from one file path, adds grants to it, and loads the same path again to see
 * what a later start would find on disk. HOME points inside that folder for the length of a test,
 * because the rule against granting the home folder depends on it. File modes, links and
 * hand-written JSON are then used to show which files are accepted and which entries survive.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/runtime_config.h"
#include "core/user_grants.h"

namespace tovra::core {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, not as a failure.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One grant as the file lists it.
std::string listed_grant(const fs::path& path) {
    // Built by the JSON library so that quotes or backslashes in a path are escaped.
    return nlohmann::json{{"path", path.string()}, {"access", "readWrite"}}.dump();
}

// Uses lstat so that a symbolic link reports itself, not its target. The mask drops the file type
// bits: a regular file's 0100600 becomes 0600.
mode_t mode_of(const fs::path& path) {
    struct stat s {};
    EXPECT_EQ(::lstat(path.c_str(), &s), 0) << path;
    return s.st_mode & 07777;
}

class UserGrantsTest : public ::testing::Test {
protected:
    UserGrantsTest() {
        // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
        // string, and it holds the real folder name afterwards.
        std::string pattern = (fs::temp_directory_path() / "tovra-grants-XXXXXX").string();
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        base = fs::path(pattern);
        // The two folders above the file are not created here, so the first successful add has to
        // make them.
        file = base / "config" / "com.tovra.app" / user_grants_file_name;
        // Copied into a string because the pointer from getenv may not outlive the setenv that
        // follows.
        if (const char* old = std::getenv("HOME")) saved_home = old;
        ::setenv("HOME", (base / "home").c_str(), 1);
    }
    ~UserGrantsTest() override {
        // A HOME that was unset before must be unset again, not left pointing at the removed
        // folder.
        if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
        else ::unsetenv("HOME");
        fs::remove_all(base);
    }

    fs::path base;
    fs::path file;
    std::optional<std::string> saved_home;
};

TEST_F(UserGrantsTest, APickIsKeptOwnerOnlyReplacedWholeAndReadAgainAtTheNextStart) {
    ::umask(0);
    // Loading a missing file gives an empty store. The umask is 0 until the first add is done, so
    // the modes checked below come from the store and not from the mask.
    auto grants = UserGrants::load(file);
    EXPECT_TRUE(grants->all().empty());
    ASSERT_TRUE(grants->add(base / "models/parakeet/", GrantAccess::read));
    ::umask(022);
    EXPECT_EQ(mode_of(file), 0600);
    EXPECT_EQ(mode_of(file.parent_path()), 0700);

    // Written through a temporary file renamed into place: a second name of
    // the old file keeps the old text, and no temporary file stays behind.
    ASSERT_EQ(::link(file.c_str(), (base / "old-grants").c_str()), 0);
    const std::string before = read_all(file);
    ASSERT_TRUE(grants->add(base / "models/whisper.bin", GrantAccess::read));
    ASSERT_TRUE(grants->add(base / "out", GrantAccess::read_write));
    // The path normalises to base/out, which is already granted, so no second entry appears and
    // read does not narrow read_write.
    ASSERT_TRUE(grants->add(base / "out/./", GrantAccess::read));  // keeps the wider access
    EXPECT_EQ(read_all(base / "old-grants"), before);
    // The empty braces are the end iterator, so this lists the whole folder and expects the grants
    // file alone.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(file.parent_path()), {}), std::vector<fs::path>{file});

    const std::vector<UserGrant> expected = {{base / "models/parakeet", GrantAccess::read},
                                             {base / "models/whisper.bin", GrantAccess::read},
                                             {base / "out", GrantAccess::read_write}};
    EXPECT_EQ(grants->all(), expected);
    EXPECT_EQ(UserGrants::load(file)->all(), expected);
    EXPECT_EQ(UserGrants::load(file)->access_of(base / "out/"), GrantAccess::read_write);
    // A folder gains no access from grants on paths beneath it.
    EXPECT_EQ(UserGrants::load(file)->access_of(base / "models"), std::nullopt);
}

// Someone else who could write the file could give the pages anything.
TEST_F(UserGrantsTest, AFileOthersCouldHaveWrittenOrThatDoesNotParseGivesNothing) {
    ASSERT_TRUE(UserGrants::load(file)->add(base / "models", GrantAccess::read));
    const std::string good = read_all(file);
    // Loads afresh on each call, so every check sees the file as it is at that moment.
    const auto loaded = [&] { return UserGrants::load(file)->all().size(); };
    ASSERT_EQ(loaded(), 1u);

    // Group write in 0620, and write for others in 0602 below, each void the whole file.
    fs::permissions(file, fs::perms(0620));
    EXPECT_EQ(loaded(), 0u);
    fs::permissions(file, fs::perms(0602));
    EXPECT_EQ(loaded(), 0u);
    // The grant returns with the mode, so a refused load leaves the file's contents alone.
    fs::permissions(file, fs::perms(0600));
    EXPECT_EQ(loaded(), 1u);

    // The target is still the good file with mode 0600, so the link itself is the only reason for
    // refusal.
    fs::rename(file, base / "elsewhere.json");
    fs::create_symlink(base / "elsewhere.json", file);
    EXPECT_EQ(loaded(), 0u);
    // Removes only the link; otherwise the writes below would go through it into elsewhere.json.
    fs::remove(file);

    for (const std::string text : {"", "[]", R"({"grants":{}})", R"({"grants":[{"path":"/x","access":"all"}]})",
                                   R"({"grants":[{"path":"/x"}]})"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        // A newly created file takes its mode from the umask. Setting 0600 leaves the text as the
        // only possible cause of an empty result.
        fs::permissions(file, fs::perms(0600));
        EXPECT_EQ(loaded(), 0u) << text;
    }
    // Truncating keeps the 0600 mode, so this shows that the refusals in the loop came from the
    // texts.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
    EXPECT_EQ(loaded(), 1u);
}

// What no root may be: refused when picked, and left out of a file that
// names it.
TEST_F(UserGrantsTest, TheFileSystemRootTheHomeFolderAndRelativePathsAreNoGrants) {
    const fs::path home = base / "home";
    struct Case {
        fs::path path;
        std::string refusal;  // empty: accepted
    };
    // Paths are judged after normalising: Documents/.. comes back to home. The base folder is
    // refused because home lies inside it, while its other child, elsewhere, is accepted.
    const std::vector<Case> cases = {
        {"/", "/ is the root of the file system"},
        {"//", "the root of the file system"},
        {"/..", "the root of the file system"},
        {home, "holds the whole home folder"},
        {home.string() + "/", "holds the whole home folder"},
        {home / "Documents/..", "holds the whole home folder"},
        {base, "holds the whole home folder"},
        {"models/parakeet", "is not an absolute path"},
        {"", "is not an absolute path"},
        {home / "models", ""},
        {base / "elsewhere", ""},
    };
    auto grants = UserGrants::load(file);
    std::string listed = R"({"version":1,"grants":[)";
    for (const Case& c : cases) {
        const auto added = grants->add(c.path, GrantAccess::read_write);
        if (c.refusal.empty()) {
            EXPECT_TRUE(added) << c.path << ": " << added.error_or("");
        } else {
            // Has to stop the test, since error() may only be read when there is no value.
            ASSERT_FALSE(added) << c.path;
            EXPECT_NE(added.error().find(c.refusal), std::string::npos) << c.path << ": " << added.error();
        }
        // The text ends with '[' only before the first entry, so every later one gets a comma in
        // front.
        listed += (listed.ends_with('[') ? "" : ",") + listed_grant(c.path);
    }
    const std::vector<UserGrant> accepted = {{home / "models", GrantAccess::read_write},
                                             {base / "elsewhere", GrantAccess::read_write}};
    EXPECT_EQ(grants->all(), accepted);
    // The same paths written into the file by hand: only the fit ones load.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << listed << "]}";
    // Unfit paths are dropped one by one, leaving two of the eleven entries, whereas an unknown
    // access word voids a file.
    EXPECT_EQ(UserGrants::load(file)->all(), accepted);
}

TEST_F(UserGrantsTest, GrantsTheSettingsNoLongerNameGoAtTheStartAndTheOutputFolderNeedsAWriteGrant) {
    auto grants = UserGrants::load(file);
    for (const char* picked : {"old-model", "parakeet", "whisper.bin", "out"})
        ASSERT_TRUE(grants->add(base / picked, GrantAccess::read));
    ASSERT_TRUE(grants->add(base / "written", GrantAccess::read_write));

    RuntimeConfig config;
    // The trailing slash still has to match the grant stored without one.
    config.parakeetModelPath = (base / "parakeet/").string();
    config.whisperModelPath = (base / "whisper.bin").string();
    config.recordingOutputFolder = (base / "out").string();
    // Read only: an output folder picked to read from opens nothing for writing.
    EXPECT_EQ(granted_output_folder(*grants, config.recordingOutputFolder), std::nullopt);
    EXPECT_EQ(granted_output_folder(*grants, (base / "written").string()), base / "written");
    // Only the granted folder itself matches: neither a subfolder nor a path with a leading space
    // is accepted.
    EXPECT_EQ(granted_output_folder(*grants, (base / "written/sub").string()), std::nullopt);
    EXPECT_EQ(granted_output_folder(*grants, " " + (base / "written").string()), std::nullopt);
    EXPECT_EQ(granted_output_folder(*grants, std::nullopt), std::nullopt);

    // Drops old-model and written, which no setting names, even though written has the wider
    // access. The output folder stays with its read grant.
    keep_grants_in_use(*grants, config);
    const std::vector<UserGrant> kept = {{base / "parakeet", GrantAccess::read},
                                         {base / "whisper.bin", GrantAccess::read},
                                         {base / "out", GrantAccess::read}};
    EXPECT_EQ(grants->all(), kept);
    // The removal must reach the file too, or the dropped grants would return at the next load.
    EXPECT_EQ(UserGrants::load(file)->all(), kept);
}

}  // namespace
}  // namespace tovra::core
