#pragma once
// UTF-8 checks and clean-up for text that comes out of the engines and the
// external converter: the position of the first ill-formed sequence, a lossy
// copy, and trimming of Unicode white space.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tovra::speech_engines {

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

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes characters with the Unicode White_Space property at both ends.
std::string_view trim_unicode_whitespace(std::string_view text);

}  // namespace tovra::speech_engines
