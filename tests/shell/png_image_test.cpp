/*
 * Writes a small image to disk and reads it back, then checks that the decoder takes the built-in
 * icon and refuses damaged or foreign bytes.
 */
#include "shell/png_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <format>
#include <vector>

#include "shell/app_icon.h"
#include "support/file_ops.h"

namespace tovra::shell {
namespace {

TEST(PngImage, PixelsSurviveAWriteAndARead) {
    // Half-transparent pixels keep their colour: nothing is premultiplied.
    const RgbaImage image{3, 1, {255, 0, 0, 255, 10, 200, 30, 7, 0, 0, 0, 0}};
    // The process id keeps test runs at the same time from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / std::format("tovra-png-{}.png", ::getpid());
    ASSERT_TRUE(write_png(image, path.string()));
    const auto bytes = read_whole_file_bytes(path);
    // Removed before the assertion, so a failed read leaves no file behind.
    std::filesystem::remove(path);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(is_png(*bytes));
    EXPECT_EQ(decode_png(*bytes), image);
}

TEST(PngImage, TheAppIconDecodesAndOtherBytesFail) {
    const auto icon = decode_png(app_icon_png());
    ASSERT_TRUE(icon) << icon.error();
    EXPECT_EQ(icon->width, 32);
    EXPECT_EQ(icon->rgba.size(), 32u * 32u * 4u);

    // Forty bytes keep the eight-byte PNG signature but not the whole image, so is_png accepts
    // what decode_png refuses.
    std::vector<std::uint8_t> cut(app_icon_png().begin(), app_icon_png().begin() + 40);
    EXPECT_TRUE(is_png(cut));
    EXPECT_FALSE(decode_png(cut));
    const std::vector<std::uint8_t> gif{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0};
    EXPECT_FALSE(is_png(gif));
    EXPECT_FALSE(decode_png(gif));
    EXPECT_FALSE(write_png(RgbaImage{2, 2, {1, 2, 3}}, "/nonexistent/x.png"));
}

}  // namespace
}  // namespace tovra::shell
