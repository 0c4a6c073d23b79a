#pragma once
// Failures of the JSON layer and the wording they carry. The user interface
// and the log show these texts as they are; they follow serde_json's wording
// and positions word for word, which is what the user interface expects, so
// that one input gives one message whether it came from a file or a command.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tovra::json {

struct Error {
    std::string message;
    // 1-based line and byte column of text input; line 0 means "no position"
    // (values that did not come from text, or not placed yet).
    std::size_t line = 0;
    std::size_t column = 0;

    // The message, followed by " at line L column C" when it has a position.
    std::string text() const;
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Descriptions of a value that was found where another was expected.
std::string unexpected_null();
std::string unexpected_bool(bool value);
std::string unexpected_unsigned(std::uint64_t value);
std::string unexpected_signed(std::int64_t value);
std::string unexpected_float(double value);
std::string unexpected_string(std::string_view value);
std::string unexpected_sequence();
std::string unexpected_map();

Error invalid_type(std::string_view unexpected, std::string_view expected);
Error invalid_value(std::string_view unexpected, std::string_view expected);
Error invalid_length(std::size_t length, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);

// Shortest digits that read back as the same double, laid out in fixed
// notation for decimal exponents -5 to 15 ("1.5", "100.0", "0.00001") and
// in exponent notation otherwise ("1e+21", "1.5e-7"); "NaN", "inf", "-inf".
std::string format_float(double value);

// A text in double quotes with the escapes of a debug listing: \" \\ \0 \t
// \r \n, and \u{hex} for control, format, unassigned and other invisible
// characters.
std::string debug_quoted(std::string_view utf8);

}  // namespace tovra::json
