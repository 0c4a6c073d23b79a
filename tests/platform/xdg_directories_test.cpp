/*
 * Checks how folders are resolved from the XDG variables, the defaults under the home folder, the
 * program's own location and user-dirs.dirs. Each test starts with HOME pointing at a fresh
 * temporary folder and the XDG variables unset, then changes the environment and asks the same
 * object again, so answers must reflect the environment at the time of the call. The environment
 * belongs to the whole process, which is why the fixture saves and restores it.
 */
#include "platform/linux/xdg_directories.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tovra::platform {
namespace {

namespace fs = std::filesystem;

// A home of its own with the XDG variables set or unset per test; the
// previous environment comes back afterwards.
class XdgDirectoriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        home_ = fs::temp_directory_path() / ("xdg-directories-" + std::to_string(::getpid()));
        fs::create_directories(home_ / ".config");
        for (const char* name : variables) {
            // The value is copied into a string before the variable is unset, since the pointer
            // from getenv may not outlive that.
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        // Unsetting everything first means a variable that was absent before the test ends up
        // absent again; only those that had a value are in saved_.
        for (const char* name : variables) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
        fs::remove_all(home_);
    }

    // Only the variables listed here are restored, so a test that sets another one must add it.
    static constexpr const char* variables[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                                "XDG_STATE_HOME"};
    fs::path home_;
    std::vector<std::pair<std::string, std::string>> saved_;
    XdgDirectories directories_;
};

TEST_F(XdgDirectoriesTest, FoldersFollowTheVariablesOrTheHomeDefaults) {
    // The second column is relative to the home folder, and empty means the home folder itself. An
    // empty third column means no XDG variable applies. For example, app_cache is first
    // .cache/com.tovra.app under home_, then /x/cache/com.tovra.app.
    const struct {
        BaseDirectory directory;
        std::string defaulted;
        std::string from_variables;
    } cases[] = {
        {BaseDirectory::home, "", ""},
        {BaseDirectory::data, ".local/share", "/x/data"},
        {BaseDirectory::local_data, ".local/share", "/x/data"},
        {BaseDirectory::config, ".config", "/x/config"},
        {BaseDirectory::cache, ".cache", "/x/cache"},
        {BaseDirectory::app_data, ".local/share/com.tovra.app", "/x/data/com.tovra.app"},
        {BaseDirectory::app_local_data, ".local/share/com.tovra.app", "/x/data/com.tovra.app"},
        {BaseDirectory::app_config, ".config/com.tovra.app", "/x/config/com.tovra.app"},
        {BaseDirectory::app_cache, ".cache/com.tovra.app", "/x/cache/com.tovra.app"},
        {BaseDirectory::app_log, ".local/state/com.tovra.app/logs", "/x/state/com.tovra.app/logs"},
    };
    // The empty case is kept apart because home_ / "" would end in a separator and compare unequal
    // to home_.
    for (const auto& c : cases)
        EXPECT_EQ(directories_.resolve(c.directory), c.defaulted.empty() ? home_ : home_ / c.defaulted)
            << static_cast<int>(c.directory);
    ::setenv("XDG_DATA_HOME", "/x/data", 1);
    ::setenv("XDG_CONFIG_HOME", "/x/config", 1);
    ::setenv("XDG_CACHE_HOME", "/x/cache", 1);
    ::setenv("XDG_STATE_HOME", "/x/state", 1);
    for (const auto& c : cases)
        if (!c.from_variables.empty())
            EXPECT_EQ(directories_.resolve(c.directory), fs::path(c.from_variables)) << static_cast<int>(c.directory);
    // A relative value is not an XDG folder.
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    // The relative value is ignored and the default under HOME is used again.
    EXPECT_EQ(directories_.resolve(BaseDirectory::cache), home_ / ".cache");
    ::unsetenv("HOME");
    EXPECT_EQ(directories_.resolve(BaseDirectory::home), std::unexpected(std::string("unknown path")));
}

TEST_F(XdgDirectoriesTest, ResourcesLieBesideTheProgramWhateverTheVariables) {
    // share/tovra beside the program's folder, as <build>/share/tovra is for
    // <build>/src/tovra and <prefix>/share/tovra for <prefix>/bin/tovra.
    const fs::path program = fs::read_symlink("/proc/self/exe");
    ::unsetenv("HOME");
    ::setenv("XDG_DATA_HOME", "/x/data", 1);
    // Two steps up from the executable: /b/src/tovra gives /b, and so /b/share/tovra.
    EXPECT_EQ(directories_.resolve(BaseDirectory::resource), program.parent_path().parent_path() / "share" / "tovra");
}

TEST_F(XdgDirectoriesTest, DocumentsAndDownloadsComeFromUserDirs) {
    // The .config folder exists but has no user-dirs.dirs yet, so the error names the missing
    // entry.
    EXPECT_EQ(directories_.resolve(BaseDirectory::document),
              std::unexpected(std::string("unknown path: XDG_DOCUMENTS_DIR is not set")));
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is read. One entry starts with $HOME, which must be expanded; the other is absolute and is
    // taken as it stands.
    std::ofstream(home_ / ".config" / "user-dirs.dirs") << "# written by xdg-user-dirs-update\n"
                                                           "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                           "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"
                                                           "XDG_DOWNLOAD_DIR=\"/srv/downloads\"\n";
    EXPECT_EQ(directories_.resolve(BaseDirectory::document), home_ / "Dokumente");
    EXPECT_EQ(directories_.resolve(BaseDirectory::download), fs::path("/srv/downloads"));
}

}  // namespace
}  // namespace tovra::platform
