#pragma once
// A pull reader over JSON text. It hands out one token at a time to the
// typed decoding of decode.h and reports syntax errors with the wording and
// the line/column rules of serde_json, which the user interface also sees:
// an error about a byte just consumed points at that byte, an error about a
// byte only looked at points one past the consumed text (capped at the end).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/json/error.h"
#include "support/u128.h"

namespace tovra::json {

namespace syntax {
inline constexpr std::string_view eof_while_parsing_list = "EOF while parsing a list";
inline constexpr std::string_view eof_while_parsing_object = "EOF while parsing an object";
inline constexpr std::string_view eof_while_parsing_string = "EOF while parsing a string";
inline constexpr std::string_view eof_while_parsing_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode_code_point = "invalid unicode code point";
inline constexpr std::string_view control_character_in_string =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_a_string = "key must be a string";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit_exceeded = "recursion limit exceeded";
}  // namespace syntax

// A JSON number as the reader classifies it: non-negative integers that fit
// 64 bits, negative ones that fit 64 bits, and everything else as a double
// (fractions, exponents, -0 and integers out of range).
struct Number {
    enum class Kind { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double float_value = 0;

    // What an error message calls this number ("integer `5`", ...).
    std::string describe() const;
};

class Reader {
public:
    // The text is expected to be UTF-8; strings that are not are rejected
    // with "invalid unicode code point".
    explicit Reader(std::string_view text);

    // Byte access.
    std::optional<unsigned char> peek() const;
    void discard();  // only after peek() returned a byte
    std::optional<unsigned char> next();
    // Skips space, tab, line feed and carriage return; returns the next byte
    // without consuming it.
    std::optional<unsigned char> skip_whitespace();

    // Errors placed at the byte last consumed, or at the byte last peeked.
    Error error(std::string_view message) const;
    Error peek_error(std::string_view message) const;
    // Gives an error without a position the current position.
    Error fix_position(Error error) const;

    // Values; each expects the reader at the value's first byte, after the
    // caller peeked it (a '-' or '"' already consumed where noted).
    Result<void> parse_ident(std::string_view rest);      // after its first letter
    Result<Number> parse_number(bool positive);           // after an optional '-'
    Result<u128> parse_u128();                            // skips whitespace first
    Result<std::string> parse_string();                   // after the opening '"'
    Result<void> ignore_value();                          // skips one whole value
    // The "invalid type" error for the value starting at the peeked byte,
    // which it consumes for scalars; syntax errors inside it win.
    Error peek_invalid_type(std::string_view expected);

    // Structure.
    Result<void> enter_nested();  // before consuming '[' or '{'
    void leave_nested();
    // Advances to the next element of an array whose '[' is consumed:
    // false at ']' (not consumed), true with the reader at the element.
    Result<bool> next_element(bool& first);
    // Reads the next key of an object whose '{' is consumed; none at '}'
    // (not consumed).
    Result<std::optional<std::string>> next_key(bool& first);
    Result<void> parse_object_colon();
    Result<void> end_array();
    Result<void> end_object();
    // Only whitespace may remain.
    Result<void> end();

private:
    struct Position {
        std::size_t line;
        std::size_t column;
    };
    Position position_of(std::size_t index) const;
    unsigned char peek_or_null() const;

    Result<Number> parse_number_tail(bool positive, std::uint64_t significand);
    Result<double> parse_long_integer(bool positive, std::uint64_t significand);
    Result<double> parse_decimal(bool positive, std::uint64_t significand, int exponent_before_point);
    Result<double> parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent);
    Result<double> parse_exponent(bool positive, std::uint64_t significand, int starting_exponent);
    Result<double> parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exponent);
    Result<double> float_from_parts(bool positive, std::uint64_t significand, int exponent);

    void skip_to_escape();
    Result<void> parse_escape(std::string& out);
    Result<std::uint16_t> decode_hex_escape();
    Result<void> ignore_string();
    Result<void> ignore_escape();
    Result<void> ignore_integer();
    Result<void> ignore_decimal();
    Result<void> ignore_exponent();

    std::string_view text_;
    std::size_t index_ = 0;
    int remaining_depth_ = 128;
};

}  // namespace tovra::json
