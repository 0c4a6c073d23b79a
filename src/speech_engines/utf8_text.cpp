/*
 * Checks, repairs and trims UTF-8 held in byte strings. One checker decides whether a well-formed
 * sequence starts at a given offset and how long it is, and the public functions step through the
 * text by that width. The decoder tests nothing itself, so it runs only on an offset the checker
 * has just passed. No state is kept between calls, and trimming returns a view into the caller's
 * bytes, which must outlive it.
 */
#include "speech_engines/utf8_text.h"

#include <array>

namespace tovra::speech_engines {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The error at `at`, or none when a well-formed sequence starts there; on
// success `width` is its length.
std::optional<Utf8Error> check_sequence(std::string_view bytes, std::size_t at, std::size_t& width) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const std::size_t left = bytes.size() - at;
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        width = 1;
        return std::nullopt;
    }
    // Four leads narrow the range of the second byte: E0 needs at least A0 and F0 at least 90,
    // which shuts out overlong forms; ED stops at 9F to keep out surrogates, and F4 at 8F to stay
    // within U+10FFFF.
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return Utf8Error{at, 1};
    }
    // Bytes are judged in order: E2 82 at the end of the text is incomplete, E2 41 is an error of
    // length 1 and E2 82 41 one of length 2. The byte that broke the sequence is not counted, so
    // it can start a sequence of its own.
    if (left < 2) return Utf8Error{at, std::nullopt};
    if (byte(1) < second_low || byte(1) > second_high) return Utf8Error{at, 1};
    for (std::size_t i = 2; i < width; ++i) {
        if (left <= i) return Utf8Error{at, std::nullopt};
        if (!is_continuation(byte(i))) return Utf8Error{at, i};
    }
    return std::nullopt;
}

// Code point of the well-formed sequence of `width` bytes at `at`.
char32_t decode(std::string_view bytes, std::size_t at, std::size_t width) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(bytes[at + i])); };
    switch (width) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default:
            return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return true;
    if (c < 0x85) return false;
    constexpr std::array<char32_t, 8> singles = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t s : singles)
        if (c == s) return true;
    return c >= 0x2000 && c <= 0x200A;
}

}  // namespace

std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t width = 1;
        if (auto error = check_sequence(bytes, at, width)) return error;
        at += width;
    }
    return std::nullopt;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t width = 1;
        if (auto error = check_sequence(bytes, at, width)) {
            out += "\xEF\xBF\xBD";
            // An incomplete tail has no length and takes all remaining bytes, so 61 E2 82 becomes
            // "a" and a single U+FFFD.
            at += error->error_len.value_or(bytes.size() - at);
        } else {
            out.append(bytes.substr(at, width));
            at += width;
        }
    }
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t width = 1;
        if (check_sequence(text, begin, width) || !is_white_space(decode(text, begin, width))) break;
        begin += width;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        std::size_t width = 1;
        // The sequence found must also reach exactly to `end`. With 20 80 at the end, the step
        // back lands on the space, but its width of 1 leaves the stray 80 uncovered, so trimming
        // stops there.
        if (check_sequence(text, start, width) || start + width != end || !is_white_space(decode(text, start, width)))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace tovra::speech_engines
