#pragma once
// "plugin:notification|…": system notifications for the pages. The pages
// name notifications by ids of their own; the plug-in keeps which server
// notification each one is, so that the same id replaces or withdraws it.

#include <memory>

#include "platform/notifications.h"
#include "shell/plugins.h"

namespace tovra::shell {

void register_notification_plugin(PluginRegistry& registry, std::shared_ptr<platform::NotificationService> service);

}  // namespace tovra::shell
