/*
 * Converts between PNG data, plain RGBA pixels and GdkPixbuf. Pixels are four bytes each, in rows
 * without padding, so a row takes width times 4 bytes in every function here.
 */
#include "shell/png_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <array>

namespace tovra::shell {

bool is_png(std::span<const std::uint8_t> bytes) {
    static constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length test comes first, so shorter input is never read past its end.
    return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::unexpected(std::string(image.message));
    // Set after the header is read, since that step fills in the file's own format. libpng then
    // converts to RGBA, and the buffer size below follows from it: 2 by 2 pixels need 16 bytes.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage decoded{static_cast<int>(image.width), static_cast<int>(image.height), {}};
    decoded.rgba.resize(PNG_IMAGE_SIZE(image));
    // On a failure libpng has released the image already.
    if (!png_image_finish_read(&image, nullptr, decoded.rgba.data(), 0, nullptr))
        return std::unexpected(std::string(image.message));
    return decoded;
}

std::expected<void, std::string> write_png(const RgbaImage& image, const std::string& path) {
    // libpng is not told the buffer's length, so it must match: 16 by 16 needs 1024 bytes.
    // Widening before multiplying avoids int overflow.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4)
        return std::unexpected(std::string("the image's pixels do not match its size"));
    png_image header{};
    header.version = PNG_IMAGE_VERSION;
    header.width = static_cast<png_uint_32>(image.width);
    header.height = static_cast<png_uint_32>(image.height);
    header.format = PNG_FORMAT_RGBA;
    if (!png_image_write_to_file(&header, path.c_str(), 0, image.rgba.data(), 0, nullptr))
        return std::unexpected(std::string(header.message));
    return {};
}

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
    if (image.width <= 0 || image.height <= 0) return nullptr;
    // Copies the pixels, so the pixbuf may outlive the image.
    GBytes* pixels = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height,
                                                  image.width * 4);
    // The pixbuf holds its own reference to the bytes; this drops ours.
    g_bytes_unref(pixels);
    return pixbuf;
}

}  // namespace tovra::shell
