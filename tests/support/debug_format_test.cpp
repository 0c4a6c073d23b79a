/*
 * Fixes the exact text of the debug output for strings, paths, durations and optional values by
 * comparing each formatter with literal expectations. The optional formatter wraps the others'
 * output, so its cases combine quoting and units with Some and None.
 */
#include "support/debug_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;

struct Case {
    std::string_view input;
    std::string_view expected;
};

TEST(DebugFormat, TextIsQuotedWithEscapes) {
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"it's", R"("it's")"},
        {"a\nb\r\tc\0d"sv, R"("a\nb\r\tc\0d")"},
        {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
        {"\x01", R"("\u{1}")"},
        {"next\u0085line", R"("next\u{85}line")"},
        {"héllo – 日本 😀", R"("héllo – 日本 😀")"},
        // Bytes that are not UTF-8, one escape per byte of a broken sequence.
        {"\xff", R"("\xFF")"},
        {"a\xe2\x82", R"("a\xE2\x82")"},
        {"\xe2\x82" "A", R"("\xE2\x82A")"},
        {"\xc0\xaf", R"("\xC0\xAF")"},
        {"\xe0\x80", R"("\xE0\x80")"},
        {"\xed\xa0\x80", R"("\xED\xA0\x80")"},
        {"\xf4\x90\x80\x80", R"("\xF4\x90\x80\x80")"},
        {"\xf0\x9f\x98" "!", R"("\xF0\x9F\x98!")"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(tovra::debug_str(input), expected) << "input of " << input.size() << " bytes";
}

TEST(DebugFormat, PathsAlsoEscapeTheSingleQuote) {
    // Other escapes match those of plain text: "it's" stays as it is in debug_str but becomes
    // it\'s in a path.
    const std::vector<Case> cases = {
        {"/home/ann/recordings/native-1.wav", R"("/home/ann/recordings/native-1.wav")"},
        {"/home/ann/it's mine/a.wav", R"("/home/ann/it\'s mine/a.wav")"},
        {"/tmp/\"odd\"\n\xff.wav", R"("/tmp/\"odd\"\n\xFF.wav")"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(tovra::debug_path(std::filesystem::path(input)), expected);
}

TEST(DebugFormat, DurationsUseTheLargestUnitAndAnExactFraction) {
    struct DurationCase {
        std::chrono::nanoseconds input;
        std::string_view expected;
    };
    // The unit is the largest one that leaves a whole part of at least 1, up to seconds: 999999 ns
    // stays in microseconds, and 2 min plus 3250 ms is 123.25s. Fractions are exact and lose their
    // trailing zeros, so 1500 ns is 1.5 and 1 ms plus 1 ns is 1.000001. The lowest value is a case
    // of its own because its magnitude, 9223372036854775808, does not fit in a signed 64-bit
    // number.
    const std::vector<DurationCase> cases = {
        {0ns, "0ns"},
        {10ns, "10ns"},
        {999ns, "999ns"},
        {1us, "1\u00B5s"},
        {1500ns, "1.5\u00B5s"},
        {120us, "120\u00B5s"},
        {999'999ns, "999.999\u00B5s"},
        {300ms, "300ms"},
        {1ms + 1ns, "1.000001ms"},
        {1s, "1s"},
        {1500ms, "1.5s"},
        {1s + 1ns, "1.000000001s"},
        {2min + 3250ms, "123.25s"},
        {-1500ms, "-1.5s"},
        {std::chrono::nanoseconds::min(), "-9223372036.854775808s"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(tovra::debug_duration(input), expected) << input.count() << "ns";
}

TEST(DebugFormat, OptionalValuesShowSomeOrNone) {
    // The inner value keeps the format of its type: paths and strings are quoted, numbers are
    // bare, and durations carry their unit. An empty optional gives None whatever its type.
    EXPECT_EQ(tovra::debug_optional(std::optional<std::filesystem::path>("/r/a.wav")), R"(Some("/r/a.wav"))");
    EXPECT_EQ(tovra::debug_optional(std::optional<std::filesystem::path>()), "None");
    EXPECT_EQ(tovra::debug_optional(std::optional<std::string>("en")), R"(Some("en"))");
    EXPECT_EQ(tovra::debug_optional(std::optional<std::uint32_t>(16000)), "Some(16000)");
    EXPECT_EQ(tovra::debug_optional(std::optional<std::uint32_t>()), "None");
    EXPECT_EQ(tovra::debug_optional(std::optional<std::chrono::milliseconds>(300ms)), "Some(300ms)");
}

}  // namespace
