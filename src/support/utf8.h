#pragma once
// UTF-8 checks for bytes that come from outside (files, paths, other
// processes) before they are shown or handed on as text.

#include <string>
#include <string_view>

namespace tovra {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Each maximal ill-formed subsequence becomes one U+FFFD, the way Rust's
// String::from_utf8_lossy replaces it, so texts compare with other tools.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tovra
