/*
 * Turns raw pixels, encoded bytes or image files into RgbaImage values and keeps them as resources
 * of the calling window. PNG data goes to the PNG decoder and other formats through a
 * GdkPixbufLoader, whose result is converted to the same RGBA layout. The page gets a resource id
 * and uses it to ask for pixels or size, and image_from_arg lets other code accept an image as an
 * id, a path or bytes.
 */
#include "shell/plugins/image_plugin.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <format>
#include <span>
#include <string_view>
#include <vector>

#include "shell/png_image.h"
#include "support/file_ops.h"
#include "support/os_error.h"

namespace tovra::shell {
namespace {

// Takes over the caller's reference to `loaded` and drops it on every path. gdk_pixbuf_add_alpha
// makes a new four-channel copy; with FALSE no colour is turned transparent and the three zeros
// are ignored.
std::expected<RgbaImage, std::string> from_pixbuf(GdkPixbuf* loaded) {
    GdkPixbuf* pixbuf = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    if (!pixbuf) return std::unexpected(std::string("the image has no pixels that can be read"));
    RgbaImage image{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    // Rows in a pixbuf start `stride` bytes apart and may end in padding, so each is copied by its
    // pixel bytes alone: a width of 3 takes 12 bytes from every row. The result is tightly packed.
    const auto row = static_cast<std::size_t>(image.width) * 4;
    image.rgba.reserve(row * static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        const guint8* start = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        image.rgba.insert(image.rgba.end(), start, start + row);
    }
    // Must come after the copying, since `pixels` points into the pixbuf.
    g_object_unref(pixbuf);
    return image;
}

// `what` names the image in a failure: "the image", or with its path.
std::expected<RgbaImage, std::string> decode(std::span<const std::uint8_t> bytes,
                                             std::string_view what = "the image") {
    const auto failed = [what](std::string_view why) { return std::format("Failed to read {}: {}", what, why); };
    if (is_png(bytes)) return decode_png(bytes).transform_error(failed);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // The close belongs to the decoding, as it reports data that ends too early. It is skipped
    // after a failed write, so `error` is not set a second time.
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                         gdk_pixbuf_loader_close(loader, &error);
    GdkPixbuf* pixbuf = written ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it hands out; without a reference of our own it would go away
    // with the loader below.
    if (pixbuf) g_object_ref(pixbuf);
    // A loader has to be closed before its last reference is dropped, also when decoding failed.
    // That close passes no error, so the first reason is kept.
    if (!written) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    if (!pixbuf) {
        std::string why = error ? error->message : "not an image";
        if (error) g_error_free(error);
        return std::unexpected(failed(why));
    }
    return from_pixbuf(pixbuf);
}

// `what` is a local string because decode takes only a view of it, which must stay valid until the
// message is built.
std::expected<RgbaImage, std::string> load(const std::string& path) {
    const std::string what = "the image " + path;
    const auto bytes = read_whole_file_bytes(path);
    if (!bytes) return std::unexpected(std::format("Failed to read {}: {}", what, os_error_text(bytes.error())));
    return decode(*bytes, what);
}

// `key` serves only to name the argument in the message. Values above 255 are refused before the
// narrowing cast, and an empty list gives an empty result.
std::expected<std::vector<std::uint8_t>, std::string> bytes_arg(const nlohmann::json& value, std::string_view key) {
    if (!value.is_array()) return std::unexpected(std::format("expected `{}` as a list of bytes", key));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value.size());
    for (const auto& byte : value) {
        const auto number = whole_number(byte);
        if (!number || *number > 255) return std::unexpected(std::format("expected `{}` as a list of bytes", key));
        bytes.push_back(static_cast<std::uint8_t>(*number));
    }
    return bytes;
}

std::expected<std::shared_ptr<RgbaImage>, std::string> image_of(const TrayResources& resources, PluginCall& call) {
    auto rid = rid_arg(call.args);
    if (!rid) return std::unexpected(rid.error());
    return resources.get<RgbaImage>(call.window_label, *rid);
}

// Takes the decoder's result as it is, so callers can pass decode or load straight in; a failure
// becomes the command's answer and nothing is stored.
PluginResult added(TrayResources& resources, PluginCall& call, std::expected<RgbaImage, std::string> image) {
    if (!image) return std::unexpected(image.error());
    return resources.add(call.window_label, std::make_shared<RgbaImage>(std::move(*image)));
}

}  // namespace

std::expected<RgbaImage, std::string> image_from_arg(const TrayResources& resources, std::string_view owner,
                                                     const nlohmann::json& value) {
    // The order decides the meaning: an id is tried first, then any text is taken as a path, and
    // the rest must be a list of bytes. The bytes are an encoded image and not raw pixels.
    if (const auto rid = resource_id(value)) {
        auto image = resources.get<RgbaImage>(owner, *rid);
        if (!image) return std::unexpected(image.error());
        // Copies the pixels out, so the result does not depend on how long the resource lives.
        return **image;
    }
    if (value.is_string()) return load(value.get<std::string>());
    auto bytes = bytes_arg(value, "icon");
    // Replaces the message of bytes_arg, which would mention only one of the three accepted forms.
    if (!bytes) return std::unexpected(std::string("expected an image: its resource id, path or bytes"));
    return decode(*bytes);
}

void register_image_plugin(PluginRegistry& registry, std::shared_ptr<TrayResources> resources) {
    registry.add("plugin:image|new", [resources](PluginCall& call) -> PluginResult {
        const auto width = whole_number(call.args.value("width", nlohmann::json()));
        const auto height = whole_number(call.args.value("height", nlohmann::json()));
        // Checked before the casts to int below, so both sides fit. The limit also bounds the size
        // product at 4096 * 4096 * 4 = 67,108,864 bytes.
        if (!width || !height || *width == 0 || *height == 0 || *width > 4096 || *height > 4096)
            return std::unexpected(std::string("expected a width and height from 1 to 4096"));
        auto rgba = bytes_arg(call.args.value("rgba", nlohmann::json()), "rgba");
        if (!rgba) return std::unexpected(rgba.error());
        RgbaImage image{static_cast<int>(*width), static_cast<int>(*height), std::move(*rgba)};
        // The pixel data must match the size exactly, four bytes to a pixel: 2 x 3 needs 24. A
        // shorter list would let later readers of the image run past its end.
        if (image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
            return std::unexpected(std::format("expected {} bytes of RGBA for {} x {} pixels",
                                               static_cast<std::size_t>(image.width) * image.height * 4, image.width,
                                               image.height));
        return added(*resources, call, std::move(image));
    });
    registry.add("plugin:image|from_bytes", [resources](PluginCall& call) -> PluginResult {
        auto bytes = bytes_arg(call.args.value("bytes", nlohmann::json()), "bytes");
        if (!bytes) return std::unexpected(bytes.error());
        return added(*resources, call, decode(*bytes));
    });
    registry.add("plugin:image|from_path", [resources](PluginCall& call) -> PluginResult {
        const auto path = call.args.find("path");
        if (path == call.args.end() || !path->is_string()) return std::unexpected(std::string("missing string argument `path`"));
        return added(*resources, call, load(path->get<std::string>()));
    });
    // Answers only the pixel bytes; the page needs `size` as well to tell where a row ends.
    registry.add("plugin:image|rgba", [resources](PluginCall& call) -> PluginResult {
        auto image = image_of(*resources, call);
        if (!image) return std::unexpected(image.error());
        return (*image)->rgba;
    });
    registry.add("plugin:image|size", [resources](PluginCall& call) -> PluginResult {
        auto image = image_of(*resources, call);
        if (!image) return std::unexpected(image.error());
        return nlohmann::json{{"width", (*image)->width}, {"height", (*image)->height}};
    });
}

}  // namespace tovra::shell
