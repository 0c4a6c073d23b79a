/*
 * Checks, repairs, cuts and trims UTF-8 text held in byte strings. Validation, lossy conversion
 * and single code point reads all rest on one classifier, which says how long the sequence at an
 * offset is and whether it is well-formed; callers advance by that length, so they stay aligned
 * with sequence starts. Cutting and counting look only at continuation bytes, and trimming
 * combines both approaches.
 */
#include "support/utf8.h"

#include <algorithm>
#include <array>

namespace tovra {
namespace {

// The defaults describe a single ASCII byte. The length is at least 1 even for bad bytes, which
// guarantees that loops advancing by it end.
struct Sequence {
    // The whole length when well-formed; otherwise the length of the
    // maximal ill-formed subpart (at least 1).
    std::size_t length = 1;
    bool well_formed = true;
    // Ill-formed only because the text ends inside it.
    bool truncated = false;
};

// The sequence starting at `at` (Unicode table 3-7).
Sequence sequence_at(std::string_view bytes, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {};

    std::size_t length = 0;
    // Only the second byte has a range that depends on the lead. The narrowed ranges exclude
    // overlong forms (after E0 and F0), surrogates (after ED) and values above 10FFFF (after F4).
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1, or F5 and above can start no sequence.
        return {.length = 1, .well_formed = false};
    }

    for (std::size_t i = 1; i < length; ++i) {
        const std::size_t index = at + i;
        // The bytes so far were fine: E2 82 at the end of the text gives length 2 and truncated,
        // so more input could still complete it.
        if (index >= bytes.size()) return {.length = i, .well_formed = false, .truncated = true};
        const unsigned char low = i == 1 ? second_low : 0x80;
        const unsigned char high = i == 1 ? second_high : 0xBF;
        // The offending byte is left out of the length, because it may start a sequence of its
        // own: F0 9F 41 gives length 2, and 41 is then read as "A".
        if (byte(index) < low || byte(index) > high) return {.length = i, .well_formed = false};
    }
    return {.length = length};
}

// Code point of a well-formed sequence.
char32_t decode(std::string_view bytes, std::size_t at, std::size_t length) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // The mask keeps the payload bits of the lead, 0x0F for length 3. E2 82 AC starts as 2,
    // becomes 0x82, then 0x20AC.
    char32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[at + i]) & 0x3F);
    return c;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

// Reports the offset of the first bad sequence. Its length is left empty when the text merely ends
// too early, so a caller can tell incomplete input from wrong input.
std::optional<Utf8Error> find_utf8_error(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = sequence_at(bytes, at);
        if (!sequence.well_formed)
            return Utf8Error{at, sequence.truncated ? std::nullopt : std::optional(sequence.length)};
        at += sequence.length;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !find_utf8_error(bytes); }

// Each ill-formed subpart, not each bad byte, becomes one U+FFFD. That takes three bytes, so the
// result can outgrow the reserved size.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const Sequence sequence = sequence_at(bytes, at);
        if (sequence.well_formed)
            out.append(bytes.substr(at, sequence.length));
        else
            out.append("\xEF\xBF\xBD");
        at += sequence.length;
    }
    return out;
}

// The offset must lie inside the text, as the lead byte is read without a bounds check.
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t at) {
    const Sequence sequence = sequence_at(text, at);
    if (!sequence.well_formed) return std::nullopt;
    return CodePoint{decode(text, at, sequence.length), sequence.length};
}

// Splits the value into groups of six bits from the low end, with the rest in the lead byte:
// 0x20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The byte at end is the first one dropped; if it is a continuation byte, the cut would split
    // a sequence. For 61 E2 82 AC and a limit of 3, end moves from 3 to 1. Three steps back are
    // enough for a four-byte sequence, and the bound stops a run of stray continuation bytes from
    // eating the text.
    std::size_t end = max_bytes;
    while (end > 0 && max_bytes - end < 3 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
    return text.substr(0, end);
}

std::size_t utf8_char_count(std::string_view text) {
    // Every sequence has exactly one byte that is not a continuation, so 61 E2 82 AC counts as 2.
    // Nothing is validated, and stray continuation bytes add nothing.
    return static_cast<std::size_t>(
        std::ranges::count_if(text, [](char byte) { return !is_continuation(static_cast<unsigned char>(byte)); }));
}

bool is_white_space(char32_t c) {
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return true;
    // Lets the remaining ASCII characters skip the table search.
    if (c < 0x85) return false;
    constexpr std::array<char32_t, 8> singles = {0x85, 0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    return std::ranges::contains(singles, c) || (c >= 0x2000 && c <= 0x200A);
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto c = code_point_at(text, begin);
        // An ill-formed sequence counts as content and ends the trimming.
        if (!c || !is_white_space(c->value)) break;
        begin += c->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last sequence (at most four bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
        const auto c = code_point_at(text, start);
        // The sequence must end exactly at end. With a space followed by a stray 80, start lands
        // on the space, whose length 1 does not reach end, so both bytes stay.
        if (!c || start + c->length != end || !is_white_space(c->value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Empty text is blank too; text with any ill-formed byte is not.
bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace tovra
