/*
 * Gathers pointers to the configuration and capability table, plus the embedded assets, into one
 * value.
 */
#include "shell/context.h"

namespace tovra::shell {

Context build_app_context() {
    return Context{
        .config = &app_config(),
        .assets = EmbeddedAssets(ui_asset_table()),
        .capabilities = &capability_table(),
    };
}

}  // namespace tovra::shell
