#pragma once
// The application's URL scheme on a WebKit context: every request of the
// application's origin is answered from the embedded files, anything else
// with 404.

#include <webkit2/webkit2.h>

#include "shell/embedded_assets.h"

namespace tovra::shell {

// Registers the scheme as secure and CORS-enabled; the files must outlive
// the context.
void register_app_scheme(WebKitWebContext* web_context, const EmbeddedAssets& assets);

}  // namespace tovra::shell
