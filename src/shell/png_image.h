#pragma once
// PNG images read and written in this process with libpng. The toolkit's
// image loader decodes each image in a sandboxed helper process of its own,
// a process start per icon; the window and tray icons are all PNG.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "shell/tray_backend.h"

typedef struct _GdkPixbuf GdkPixbuf;

namespace tovra::shell {

// Whether the bytes begin with the PNG signature.
bool is_png(std::span<const std::uint8_t> bytes);

// The image's pixels as straight (not premultiplied) RGBA; the error is
// libpng's description.
std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes);

// Writes the image as an RGBA PNG file.
std::expected<void, std::string> write_png(const RgbaImage& image, const std::string& path);

// A pixbuf holding the image's pixels (owned by the caller), or null for an
// empty image.
GdkPixbuf* pixbuf_of(const RgbaImage& image);

}  // namespace tovra::shell
