#pragma once
// Routes plug-in calls as a page would make them, through the capability
// table, to the plug-ins a test registers (and the built-in ones), on a
// fake shell.

#include <gtest/gtest.h>

#include <string>

#include "plugin_harness.h"

namespace tovra::shell {

// The built-in plug-ins registered too; `value` is for calls that must
// succeed.
class PagePluginCalls : public PluginHarness {
public:
    PagePluginCalls() { register_builtin_plugins(plugins); }

    nlohmann::json value(std::string command, nlohmann::json args) {
        const Answer answer = call(command, std::move(args));
        EXPECT_TRUE(answer.ok) << command << ": " << answer.json;
        return answer.ok ? nlohmann::json::parse(answer.json) : nlohmann::json();
    }
};

}  // namespace tovra::shell
