#pragma once
// The few Unicode facts the bridge's text handling needs beyond white space:
// line breaks, where user-perceived characters begin, and which characters
// are numerals. Every text here is well-formed UTF-8.

#include <cstddef>
#include <string_view>
#include <vector>

namespace tovra::bridge {

// Only the line-break characters: U+000A to U+000D, U+0085, U+2028, U+2029.
bool is_line_break(char32_t c);

// Unicode Numeric_Type decimal, digit or numeric.
bool is_numeric(char32_t c);

// The pieces between line-break characters; each break character splits on
// its own, so "\r\n" leaves an empty piece between them.
std::vector<std::string_view> split_at_line_breaks(std::string_view text);

// Extended grapheme clusters, in order.
std::vector<std::string_view> characters(std::string_view text);

// The number of extended grapheme clusters, the way users count characters.
std::size_t character_count(std::string_view text);

// The first code point of a non-empty text.
char32_t first_code_point(std::string_view text);

}  // namespace tovra::bridge
