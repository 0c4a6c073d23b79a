#pragma once
// "plugin:image|...": images the pages hand to the tray, from RGBA pixels,
// from the bytes of an image file or from a file (the bundle's icons), kept
// as RGBA in the shell's resource table.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/plugins.h"
#include "shell/plugins/tray_resources.h"

namespace tovra::shell {

void register_image_plugin(PluginRegistry& registry, std::shared_ptr<TrayResources> resources);

// An image argument as the pages send it: the id of an image resource the
// window holds, the path of an image file, or the bytes of one.
std::expected<RgbaImage, std::string> image_from_arg(const TrayResources& resources, std::string_view owner,
                                                     const nlohmann::json& value);

}  // namespace tovra::shell
