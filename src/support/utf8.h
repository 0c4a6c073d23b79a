#pragma once
// UTF-8 for bytes that come from outside (files, paths, other processes,
// the engines) before they are shown or handed on as text: checks, a lossy
// copy, decoding and encoding of code points, and Unicode white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovra {

struct Utf8Error {
    // Bytes before the first ill-formed sequence.
    std::size_t valid_up_to = 0;
    // Length of that sequence (1 to 3), or none when the text ends inside a
    // sequence that could still have been completed.
    std::optional<std::size_t> error_len;

    bool operator==(const Utf8Error&) const = default;
};

// None for well-formed UTF-8 (no overlong forms, surrogates or code points
// above U+10FFFF).
std::optional<Utf8Error> find_utf8_error(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD, the way Rust's
// String::from_utf8_lossy replaces it, so texts compare with other tools.
std::string utf8_lossy(std::string_view bytes);

struct CodePoint {
    char32_t value = 0;
    // Bytes of its sequence.
    std::size_t length = 0;
};

// The code point whose sequence starts at `at`; none when an ill-formed
// sequence starts there.
std::optional<CodePoint> code_point_at(std::string_view text, std::size_t at);

// Appends the encoding of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// The longest prefix of at most max_bytes bytes that does not end inside
// a sequence, for cutting text to a size (at most three continuation bytes
// are given back).
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Characters as the user counts them in a log line: bytes that start a
// sequence, that is every byte but continuation bytes.
std::size_t utf8_char_count(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Removes white space at both ends; ill-formed bytes are never white space.
std::string_view trim_white_space(std::string_view text);
// Empty after trimming.
bool is_blank(std::string_view text);

}  // namespace tovra
