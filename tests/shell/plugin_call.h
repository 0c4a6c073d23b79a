#pragma once
// A page whose plug-in commands reach only the plug-ins a test registers.

#include "plugin_harness.h"

namespace tovra::shell::test {

using PluginCaller = PluginHarness;

}  // namespace tovra::shell::test
