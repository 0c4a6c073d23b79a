/*
 * Puts JSON failures into words. The unexpected_ functions describe the value that was found, and
 * invalid_type and invalid_value join that description to what was expected. Floats pass through
 * format_float and strings through debug_quoted on the way. The errors built here leave line at 0,
 * so text() gives the bare message until a position is filled in.
 */
#include "support/json/error.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <format>
#include <iterator>

namespace tovra::json {
namespace {

struct CodePointRange {
    char32_t first;
    char32_t last;
};

// The lookup below is a binary search, so the ranges must be sorted by first and must not overlap.
constexpr CodePointRange debug_escaped_ranges[] = {
#include "support/json/debug_escape_ranges.inc"
};

bool escaped_in_debug_form(char32_t c) {
    // upper_bound finds the first range that starts after c, which leaves the range before it as
    // the sole candidate. At begin there is no such range.
    const auto* it = std::upper_bound(std::begin(debug_escaped_ranges), std::end(debug_escaped_ranges), c,
                                      [](char32_t value, const CodePointRange& r) { return value < r.first; });
    return it != std::begin(debug_escaped_ranges) && c <= std::prev(it)->last;
}

// Decodes one code point of well-formed UTF-8; a stray byte is taken as
// itself so that bad input still prints.
char32_t decode_one(std::string_view text, std::size_t& at) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = b(at);
    // A continuation byte (0x80 to 0xBF) in lead position gets length 1 and is returned as its own
    // value.
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text shrinks to one byte, which keeps b(at + i) inside
    // the view.
    if (at + length > text.size()) length = 1;
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // Bytes C3 A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (b(at + i) & 0x3F);
    at += length;
    return c;
}

}  // namespace

std::string Error::text() const {
    if (line == 0) return message;
    return std::format("{} at line {} column {}", message, line, column);
}

std::string unexpected_null() { return "null"; }
std::string unexpected_bool(bool value) { return std::format("boolean `{}`", value); }
std::string unexpected_unsigned(std::uint64_t value) { return std::format("integer `{}`", value); }
std::string unexpected_signed(std::int64_t value) { return std::format("integer `{}`", value); }
std::string unexpected_float(double value) { return std::format("floating point `{}`", format_float(value)); }
std::string unexpected_string(std::string_view value) { return "string " + debug_quoted(value); }
std::string unexpected_sequence() { return "sequence"; }
std::string unexpected_map() { return "map"; }

Error invalid_type(std::string_view unexpected, std::string_view expected) {
    return {std::format("invalid type: {}, expected {}", unexpected, expected)};
}

Error invalid_value(std::string_view unexpected, std::string_view expected) {
    return {std::format("invalid value: {}, expected {}", unexpected, expected)};
}

Error invalid_length(std::size_t length, std::string_view expected) {
    return {std::format("invalid length {}, expected {}", length, expected)};
}

Error missing_field(std::string_view field) { return {std::format("missing field `{}`", field)}; }

Error duplicate_field(std::string_view field) { return {std::format("duplicate field `{}`", field)}; }

std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // signbit also sees the sign of negative zero, which value < 0 would miss, so -0.0 prints as
    // "-0.0".
    std::string out = std::signbit(value) ? "-" : "";
    if (value == 0) return out + "0.0";

    // Shortest round-trip digits in the form d.ddde±x.
    std::array<char, 64> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), std::fabs(value),
                                      std::chars_format::scientific);
    const std::string_view scientific(buffer.data(), static_cast<std::size_t>(result.ptr - buffer.data()));
    const std::size_t e_at = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e_at))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    // from_chars accepts a minus sign but not a plus, so a leading '+' is stepped over.
    const std::string_view exponent_text = scientific.substr(e_at + 1);
    std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                    exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    if (exponent >= -5 && exponent <= 15) {
        // No digit falls behind the point: 100 has digits "1" and exponent 2, so two zeros and
        // ".0" follow.
        if (length - 1 <= exponent) {
            out += digits;
            out.append(static_cast<std::size_t>(exponent - (length - 1)), '0');
            out += ".0";
        } else if (exponent >= 0) {
            // The point falls inside the digits: 12.5 has digits "125" and exponent 1, giving
            // "12", ".", "5".
            out += digits.substr(0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out += digits.substr(static_cast<std::size_t>(exponent + 1));
        } else {
            // 0.00015 has digits "15" and exponent -4, so three zeros go between the point and the
            // digits.
            out += "0.";
            out.append(static_cast<std::size_t>(-exponent - 1), '0');
            out += digits;
        }
        return out;
    }
    // 1.5e-7 comes out as "1", ".5", "e-", "7"; to_string drops the zero padding that to_chars
    // puts in the exponent.
    out += digits.front();
    if (length > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += exponent >= 0 ? "e+" : "e-";
    out += std::to_string(exponent >= 0 ? exponent : -exponent);
    return out;
}

std::string debug_quoted(std::string_view utf8) {
    std::string out = "\"";
    for (std::size_t at = 0; at < utf8.size();) {
        // The start is kept because decode_one moves at; printable characters are then copied as
        // their original bytes, not encoded again.
        const std::size_t start = at;
        const char32_t c = decode_one(utf8, at);
        switch (c) {
            case U'\0': out += "\\0"; continue;
            case U'\t': out += "\\t"; continue;
            case U'\r': out += "\\r"; continue;
            case U'\n': out += "\\n"; continue;
            case U'\\': out += "\\\\"; continue;
            case U'"': out += "\\\""; continue;
            default: break;
        }
        const bool escape = c < 0x20 || c == 0x7F || (c >= 0x80 && escaped_in_debug_form(c));
        if (escape)
            out += std::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
            out.append(utf8.substr(start, at - start));
    }
    out += '"';
    return out;
}

}  // namespace tovra::json
