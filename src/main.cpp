// Entry point. Start-up so far: logging, the build line, the process start
// time and the panic hook; the desktop shell and its event loop come next.
#include <cstdio>

#include "core/build_info.h"
#include "core/logging/logging.h"
#include "core/logging/panic.h"
#include "services/process_start.h"
#include "support/thread_name.h"

int main() {
    tovra::set_current_thread_name("main");
    if (auto logging = tovra::logging::setup_logging(); !logging) {
        std::fprintf(stderr, "Failed to set up logging: %s\n", logging.error().c_str());
        return 1;
    }
    const auto info = tovra::core::current_build_info();
    tovra::logging::log_info("tovra_lib", "[Build] version={} bundle={} commit={} dirty={} signature={} target_arch={}",
                             info.marketingVersion, info.bundleVersion, info.gitCommit, info.gitDirty,
                             info.buildSignature, info.targetArch);
    (void)tovra::services::process_started_at_ms();
    tovra::logging::install_crash_log_panic_hook();
    std::puts("Tovra: the desktop shell is not part of this build yet; nothing more to start.");
    return 0;
}
