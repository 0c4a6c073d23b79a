#include "platform/linux/gio_launcher.h"

#include <gio/gio.h>

#include "support/process_umask.h"
#include "support/program_path.h"

namespace tovra::platform {

std::expected<void, std::string> GioLauncher::open_uri(const std::string& uri) {
    GError* error = nullptr;
    // The program keeps the umask it starts with, and what it creates is the
    // user's, not this application's.
    const WithUserUmask user_umask;
    // The handler is started by name.
    await_program_path();
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
    std::string message = error != nullptr ? error->message : "no application to open it";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
}

}  // namespace tovra::platform
