/*
 * Walks UTF-8 text by code point or by grapheme cluster and classifies single code points. Line
 * splitting and the first-code-point lookup share one decoding step; cluster listing and counting
 * share one ICU walk, so they agree on boundaries. The returned pieces are views into the caller's
 * text and are valid only as long as it is.
 */
#include "bridge/unicode_text.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <memory>

#include "support/utf8.h"

namespace tovra::bridge {
namespace {

// The code point at `at` of a well-formed text; moves `at` past it.
char32_t next_code_point(std::string_view text, std::size_t& at) {
    // Where nothing can be decoded, one byte is passed over as U+FFFD, so loops over a text keep
    // moving forward.
    const CodePoint c = code_point_at(text, at).value_or(CodePoint{0xFFFD, 1});
    at += c.length;
    return c.value;
}

// Calls visit(begin, end) with the byte offsets of each grapheme cluster.
template <class Visit>
void for_each_character(std::string_view text, Visit&& visit) {
    if (text.empty()) return;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UText, decltype(&utext_close)> utext(
        utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status), &utext_close);
    // Declared after the text it reads, the iterator is closed before that text is. ICU calls
    // given a failed status do nothing, so one check after all of them is enough.
    std::unique_ptr<UBreakIterator, decltype(&ubrk_close)> breaks(
        ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status), &ubrk_close);
    if (U_SUCCESS(status)) ubrk_setUText(breaks.get(), utext.get(), &status);
    if (U_FAILURE(status)) {
        // Without break data every code point stands alone.
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t begin = at;
            next_code_point(text, at);
            visit(begin, at);
        }
        return;
    }
    // Boundaries in a UTF-8 UText are byte offsets, so they can be used directly in substr. Each
    // boundary ends one cluster and begins the next.
    int32_t begin = ubrk_first(breaks.get());
    for (int32_t end = ubrk_next(breaks.get()); end != UBRK_DONE; end = ubrk_next(breaks.get())) {
        visit(static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
        begin = end;
    }
}

}  // namespace

bool is_line_break(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool is_numeric(char32_t c) {
    // This is wider than the digits 0 to 9: "½" and "五" are numeric too.
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::vector<std::string_view> split_at_line_breaks(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t piece_begin = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t here = at;
        if (is_line_break(next_code_point(text, at))) {
            // `here` is where the break begins and `at` is just past it, so the break belongs to
            // neither piece.
            pieces.push_back(text.substr(piece_begin, here - piece_begin));
            piece_begin = at;
        }
    }
    // The rest is added even when empty: "a\n" gives "a" and "", and an empty text gives one empty
    // piece.
    pieces.push_back(text.substr(piece_begin));
    return pieces;
}

std::vector<std::string_view> characters(std::string_view text) {
    std::vector<std::string_view> result;
    for_each_character(text,
                       [&](std::size_t begin, std::size_t end) { result.push_back(text.substr(begin, end - begin)); });
    return result;
}

std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for_each_character(text, [&](std::size_t, std::size_t) { ++count; });
    return count;
}

char32_t first_code_point(std::string_view text) {
    std::size_t at = 0;
    return next_code_point(text, at);
}

}  // namespace tovra::bridge
