#include <gtest/gtest.h>

#include <cstdlib>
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
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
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
    env.set("HOME", "/home/ada");
    EXPECT_EQ(app_data_dir().value(), "/srv/data/com.tovra.app");
    EXPECT_EQ(app_log_dir().value(), "/srv/state/com.tovra.app/logs");
}

TEST(AppPaths, FallBackToHomeWhenTheVariablesAreUnsetOrRelative) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_STATE_HOME", "relative/state");
    env.set("HOME", "/home/ada");
    EXPECT_EQ(app_data_dir().value(), "/home/ada/.local/share/com.tovra.app");
    EXPECT_EQ(app_log_dir().value(), "/home/ada/.local/state/com.tovra.app/logs");
}

TEST(AppPaths, UnknownPathWithoutHome) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", nullptr);
    env.set("XDG_STATE_HOME", nullptr);
    env.set("HOME", nullptr);
    EXPECT_EQ(app_data_dir().error(), "unknown path");
    EXPECT_EQ(app_log_dir().error(), "unknown path");
}

TEST(AppPaths, TempDirHonoursTmpdir) {
    ScopedEnv env;
    env.set("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_dir(), "/var/tmp/x");
    env.set("TMPDIR", "");
    EXPECT_EQ(temp_dir(), "/tmp");
    env.set("TMPDIR", nullptr);
    EXPECT_EQ(temp_dir(), "/tmp");
}

}  // namespace
}  // namespace tovra
