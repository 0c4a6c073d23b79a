#pragma once
// The application context the shell is built from: the configuration, the
// embedded interface files and the capability table. Built once at start,
// read-only afterwards.

#include "shell/app_config.h"
#include "shell/capability_table.h"
#include "shell/embedded_assets.h"

namespace tovra::shell {

struct Context {
    const AppConfig* config = nullptr;
    EmbeddedAssets assets{AssetTable{}};
    const CapabilityTable* capabilities = nullptr;
};

// Assembles the context from the compiled-in parts; reads no files.
Context build_app_context();

}  // namespace tovra::shell
