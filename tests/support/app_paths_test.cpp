/*
 * Checks how folders are derived from the environment: an XDG variable first, then a fixed place
 * under HOME, then an error when neither is usable. Tests change the variables of the whole
 * process through ScopedEnv, which restores them when it goes out of scope, so they must not run
 * in parallel threads of one process. The RuntimeDir tests also make folders on disk, inside a
 * temporary folder created for each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/app_paths.h"

namespace tovra {
namespace {

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
public:
    void set(const char* name, const char* value) {
        // The old value is saved on the first change of a name. A later set in the same test, as
        // with TMPDIR, would otherwise replace the original with a test value.
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            // Copied into a string because setenv and unsetenv may invalidate the pointer from
            // getenv. nullopt records a variable that was unset, which differs from one set to "".
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        // A null value removes the variable.
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AppPaths, FollowTheXdgVariablesFirst) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", "/srv/data");
    env.set("XDG_STATE_HOME", "/srv/state");
    env.set("XDG_CONFIG_HOME", "/srv/config");
    env.set("XDG_CACHE_HOME", "/srv/cache");
    env.set("HOME", "/home/ada");
    EXPECT_EQ(app_data_dir().value(), "/srv/data/com.tovra.app");
    EXPECT_EQ(app_log_dir().value(), "/srv/state/com.tovra.app/logs");
    EXPECT_EQ(app_config_dir().value(), "/srv/config/com.tovra.app");
    EXPECT_EQ(app_cache_dir().value(), "/srv/cache/com.tovra.app");
    // This is the parent shared by all applications, so the app's own folder name is not appended.
    EXPECT_EQ(user_config_dir().value(), "/srv/config");
}

TEST(AppPaths, FallBackToHomeWhenTheVariablesAreUnsetOrRelative) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", nullptr);
    // A relative or an empty value counts as unset: "relative/state" gives way to
    // /home/ada/.local/state.
    env.set("XDG_STATE_HOME", "relative/state");
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("XDG_CACHE_HOME", "");
    env.set("HOME", "/home/ada");
    EXPECT_EQ(app_data_dir().value(), "/home/ada/.local/share/com.tovra.app");
    EXPECT_EQ(app_log_dir().value(), "/home/ada/.local/state/com.tovra.app/logs");
    EXPECT_EQ(app_config_dir().value(), "/home/ada/.config/com.tovra.app");
    EXPECT_EQ(app_cache_dir().value(), "/home/ada/.cache/com.tovra.app");
    EXPECT_EQ(user_config_dir().value(), "/home/ada/.config");
}

TEST(AppPaths, UnknownPathWithoutHome) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_STATE_HOME", nullptr);
    env.set("XDG_CONFIG_HOME", nullptr);
    env.set("HOME", nullptr);
    // With neither source there is nothing to build on, so the result is an error and not a path
    // relative to the working directory.
    EXPECT_EQ(app_data_dir().error(), "unknown path");
    EXPECT_EQ(user_config_dir().error(), "unknown path");
    EXPECT_EQ(app_log_dir().error(), "unknown path");
}

TEST(AppPaths, TempDirHonoursTmpdir) {
    ScopedEnv env;
    env.set("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_dir(), "/var/tmp/x");
    // An empty TMPDIR is treated like an unset one and gives /tmp.
    env.set("TMPDIR", "");
    EXPECT_EQ(temp_dir(), "/tmp");
    env.set("TMPDIR", nullptr);
    EXPECT_EQ(temp_dir(), "/tmp");
}

class RuntimeDir : public ::testing::Test {
protected:
    void SetUp() override {
        // The parent folder is looked up before TMPDIR is changed below. mkdtemp then writes the
        // chosen name over the X characters, which is why it needs a writable string.
        std::string pattern = (std::filesystem::temp_directory_path() / "tovra-runtime-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        temp_ = pattern;
        env_.set("XDG_RUNTIME_DIR", nullptr);
        env_.set("TMPDIR", temp_.c_str());
    }
    // remove_all deletes a symbolic link itself and does not follow it to its target.
    void TearDown() override { std::filesystem::remove_all(temp_); }

    // The user id in the name keeps users of one temporary folder apart: user 1000 gets
    // com.tovra.app-1000.
    std::filesystem::path own() const { return temp_ / ("com.tovra.app-" + std::to_string(::getuid())); }

    ScopedEnv env_;
    std::filesystem::path temp_;
};

TEST_F(RuntimeDir, IsTheRuntimeFolderWhenSet) {
    env_.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(app_runtime_dir().value(), "/run/user/1000");
    // A relative value is passed over here too, and the user's own folder takes its place.
    env_.set("XDG_RUNTIME_DIR", "relative");
    EXPECT_EQ(app_runtime_dir().value(), own());
}

TEST_F(RuntimeDir, ElseAFolderOfTheUsersOwnIsMadeOnceAndKept) {
    // With the umask cleared, nothing trims the mode of a new folder, so the 0700 checked below
    // must come from app_runtime_dir itself.
    const mode_t previous = ::umask(0);
    const auto made = app_runtime_dir();
    ::umask(previous);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, own());
    EXPECT_EQ(std::filesystem::symlink_status(own()).permissions(), std::filesystem::perms::owner_all);
    // The second call finds the folder already there and has to accept it.
    EXPECT_EQ(app_runtime_dir().value(), own());
}

// What another local user could plant at the name in the shared temporary
// folder: a link to a folder of their choosing, or a folder others can
// enter. Neither is used.
TEST_F(RuntimeDir, APlantedLinkOrAnOpenFolderIsRefused) {
    const auto elsewhere = temp_ / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    // The target is made private so that the link itself is the one reason left for refusing.
    std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
    std::filesystem::create_directory_symlink(elsewhere, own());
    EXPECT_FALSE(app_runtime_dir().has_value());

    // This removes the link and frees the name; the folder it points to stays.
    std::filesystem::remove(own());
    std::filesystem::create_directory(own());
    // Set in a separate step because the umask would take bits away at creation.
    std::filesystem::permissions(own(), std::filesystem::perms(0777));
    const auto refused = app_runtime_dir();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), own().string() + " is not a private folder of this user");
}

}  // namespace
}  // namespace tovra
