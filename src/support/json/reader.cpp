/*
 * Reads JSON text through one forward-moving index, index_, without building a tree. A caller
 * looks at the next byte with skip_whitespace or peek, then calls the function for that kind of
 * value; arrays and objects are walked with next_element or next_key and closed with end_array or
 * end_object. The parse_ functions yield values, while the ignore_ functions check syntax and move
 * on. Words and strings are entered after their first byte has been consumed, numbers after the
 * minus sign. Failures take their position from index_, so how far a function has read before it
 * fails decides the reported column.
 */
#include "support/json/reader.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <format>
#include <limits>
#include <utility>

#include "support/utf8.h"

namespace tovra::json {
namespace {

// Zero is not a digit, so loops over peek_or_null stop at the end of the text without a separate
// test.
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Whether value * 10 + digit would exceed max.
template <class T>
bool would_overflow(T value, T digit, T max) {
    // Dividing max avoids computing the product that might overflow. For the 64-bit maximum
    // 18446744073709551615, a value of 1844674407370955161 still takes the digits 0 to 5, and a
    // larger value takes none.
    return value >= max / 10 && (value > max / 10 || digit > max % 10);
}

// Powers of ten as exact as a double holds them, 1e0 to 1e308.
const std::array<double, 309>& powers_of_ten() {
    // Filled once, on first use. Parsing each literal gives the nearest double, where repeated
    // multiplication by ten would pile up rounding errors.
    static const std::array<double, 309> table = [] {
        std::array<double, 309> values{};
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string literal = std::format("1e{}", i);
            std::from_chars(literal.data(), literal.data() + literal.size(), values[i]);
        }
        return values;
    }();
    return table;
}

int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Number::describe() const {
    switch (kind) {
        case Kind::unsigned_integer: return unexpected_unsigned(unsigned_value);
        case Kind::signed_integer: return unexpected_signed(signed_value);
        case Kind::floating: return unexpected_float(float_value);
    }
    return {};
}

Reader::Reader(std::string_view text) : text_(text) {}

// An empty result means the end of the text, which keeps it apart from a real zero byte.
std::optional<unsigned char> Reader::peek() const {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_]);
    return std::nullopt;
}

// Merges the end of the text with a zero byte. That is enough for tests against digits and
// punctuation; code that words the two cases differently has to use peek.
unsigned char Reader::peek_or_null() const { return peek().value_or(0); }

// There is no bounds check, so a byte must have been seen at index_ first.
void Reader::discard() { ++index_; }

std::optional<unsigned char> Reader::next() {
    if (index_ < text_.size()) return static_cast<unsigned char>(text_[index_++]);
    return std::nullopt;
}

// The returned byte is not consumed; an empty result means that nothing but whitespace was left.
std::optional<unsigned char> Reader::skip_whitespace() {
    for (;;) {
        const auto c = peek();
        if (c && (*c == ' ' || *c == '\n' || *c == '\t' || *c == '\r'))
            discard();
        else
            return c;
    }
}

Reader::Position Reader::position_of(std::size_t index) const {
    const std::string_view before = text_.substr(0, index);
    const std::size_t newline = before.rfind('\n');
    const std::size_t start_of_line = newline == std::string_view::npos ? 0 : newline + 1;
    const auto lines = static_cast<std::size_t>(std::ranges::count(before.substr(0, start_of_line), '\n'));
    return {1 + lines, index - start_of_line};
}

// Points at the last consumed byte, so it suits failures found after next() or discard().
Error Reader::error(std::string_view message) const {
    const Position at = position_of(index_);
    return {std::string(message), at.line, at.column};
}

// Points at the byte that was looked at but not consumed. The min keeps the position at the end of
// the text when no byte is left.
Error Reader::peek_error(std::string_view message) const {
    const Position at = position_of(std::min(text_.size(), index_ + 1));
    return {std::string(message), at.line, at.column};
}

Error Reader::fix_position(Error failure) const {
    // A failure that already has a position keeps it, since it was placed closer to the cause.
    if (failure.line != 0) return failure;
    return error(failure.message);
}

// Expects the first letter to be consumed already. A wrong byte is consumed before the failure, so
// the column names it: "nuxl" fails at column 3. What follows a complete word is left to the next
// read.
Result<void> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        const auto c = next();
        if (!c) return std::unexpected(error(syntax::eof_while_parsing_value));
        if (*c != static_cast<unsigned char>(expected)) return std::unexpected(error(syntax::expected_ident));
    }
    return {};
}

// Numbers follow serde_json without its float_roundtrip feature: up to 19
// significant digits are kept exactly and scaled by a power of ten, further
// digits only move the exponent.
Result<Number> Reader::parse_number(bool positive) {
    // The minus sign is already gone; positive carries it through to the result.
    const auto c = next();
    if (!c) return std::unexpected(error(syntax::eof_while_parsing_value));
    if (*c == '0') {
        // A leading zero must stand alone, so "01" fails with the position on the second digit.
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(syntax::invalid_number));
        return parse_number_tail(positive, 0);
    }
    if (!is_digit(*c)) return std::unexpected(error(syntax::invalid_number));

    std::uint64_t significand = *c - '0';
    for (;;) {
        const unsigned char d = peek_or_null();
        if (!is_digit(d)) return parse_number_tail(positive, significand);
        const std::uint64_t digit = d - '0';
        // The digit that does not fit stays unread, so that parse_long_integer counts it.
        // 18446744073709551616 keeps 1844674407370955161 and is scaled by 10 to the power 1.
        if (would_overflow(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
            auto value = parse_long_integer(positive, significand);
            if (!value) return std::unexpected(value.error());
            return Number{.kind = Number::Kind::floating, .float_value = *value};
        }
        discard();
        significand = significand * 10 + digit;
    }
}

Result<Number> Reader::parse_number_tail(bool positive, std::uint64_t significand) {
    const unsigned char c = peek_or_null();
    if (c == '.' || c == 'e' || c == 'E') {
        // The sign byte of a fraction or exponent is still unread here; both functions begin by
        // discarding it.
        auto value = c == '.' ? parse_decimal(positive, significand, 0) : parse_exponent(positive, significand, 0);
        if (!value) return std::unexpected(value.error());
        return Number{.kind = Number::Kind::floating, .float_value = *value};
    }
    if (positive) return Number{.kind = Number::Kind::unsigned_integer, .unsigned_value = significand};
    // Negating in unsigned arithmetic avoids signed overflow. 5 becomes -5, and
    // 9223372036854775808 becomes the smallest signed value and stays an integer; one more wraps
    // to a positive number and takes the double path below, as 0 does.
    const auto negated = static_cast<std::int64_t>(~significand + 1);
    // -0 and magnitudes beyond the signed range become doubles.
    if (negated >= 0)
        return Number{.kind = Number::Kind::floating, .float_value = -static_cast<double>(significand)};
    return Number{.kind = Number::Kind::signed_integer, .signed_value = negated};
}

// The significand is full, so further integer digits are dropped without rounding, and each adds
// one to the exponent to keep the magnitude.
Result<double> Reader::parse_long_integer(bool positive, std::uint64_t significand) {
    int exponent = 0;
    for (;;) {
        const unsigned char c = peek_or_null();
        if (is_digit(c)) {
            discard();
            ++exponent;
        } else if (c == '.') {
            return parse_decimal(positive, significand, exponent);
        } else if (c == 'e' || c == 'E') {
            return parse_exponent(positive, significand, exponent);
        } else {
            return float_from_parts(positive, significand, exponent);
        }
    }
}

Result<double> Reader::parse_decimal(bool positive, std::uint64_t significand, int exponent_before_point) {
    discard();  // '.'
    int exponent_after_point = 0;
    // Each digit taken lowers the exponent by one: 12.34 ends as significand 1234 and exponent -2.
    for (unsigned char c = peek_or_null(); is_digit(c); c = peek_or_null()) {
        const std::uint64_t digit = c - '0';
        // Digits past the capacity lie to the right of those kept, so they are dropped and the
        // exponent stays as it is.
        if (would_overflow(significand, digit, std::numeric_limits<std::uint64_t>::max()))
            return parse_decimal_overflow(positive, significand, exponent_before_point + exponent_after_point);
        discard();
        significand = significand * 10 + digit;
        --exponent_after_point;
    }
    // No digit followed the point. peek tells "1." at the end of the text from "1.x", which get
    // different messages.
    if (exponent_after_point == 0)
        return std::unexpected(peek_error(peek() ? syntax::invalid_number : syntax::eof_while_parsing_value));

    const int exponent = exponent_before_point + exponent_after_point;
    const unsigned char c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    return float_from_parts(positive, significand, exponent);
}

Result<double> Reader::parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent) {
    while (is_digit(peek_or_null())) discard();
    const unsigned char c = peek_or_null();
    if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
    return float_from_parts(positive, significand, exponent);
}

// starting_exponent is the shift already gathered from the digits; the written exponent is added
// to it or subtracted from it. 1.5e3 arrives as 15 with -1 and leaves as 15 with 2.
Result<double> Reader::parse_exponent(bool positive, std::uint64_t significand, int starting_exponent) {
    discard();  // 'e' or 'E'
    bool positive_exponent = true;
    if (const unsigned char sign = peek_or_null(); sign == '+') {
        discard();
    } else if (sign == '-') {
        discard();
        positive_exponent = false;
    }

    // The byte is consumed before it is checked, so the error points at the offending byte itself.
    const auto first = next();
    if (!first) return std::unexpected(error(syntax::eof_while_parsing_value));
    if (!is_digit(*first)) return std::unexpected(error(syntax::invalid_number));

    int exponent = *first - '0';
    for (unsigned char c = peek_or_null(); is_digit(c); c = peek_or_null()) {
        discard();
        const int digit = c - '0';
        // This catches exponents too large for an int. Smaller ones such as 1e400 pass through and
        // are refused in float_from_parts.
        if (would_overflow(exponent, digit, std::numeric_limits<int>::max()))
            return parse_exponent_overflow(positive, significand == 0, positive_exponent);
        exponent = exponent * 10 + digit;
    }

    // The sum is formed in 64 bits because two int values may exceed an int, then clamped. The
    // clamped ends are far outside the range of a double, so the outcome does not change.
    const std::int64_t combined = positive_exponent ? std::int64_t{starting_exponent} + exponent
                                                    : std::int64_t{starting_exponent} - exponent;
    const auto saturated = static_cast<int>(
        std::clamp<std::int64_t>(combined, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return float_from_parts(positive, significand, saturated);
}

Result<double> Reader::parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exponent) {
    // A huge positive exponent is out of range unless the significand is zero. The remaining
    // cases, 0e99999999999 and 1e-99999999999, come to zero with the sign kept.
    if (!zero_significand && positive_exponent) return std::unexpected(error(syntax::number_out_of_range));
    while (is_digit(peek_or_null())) discard();
    return positive ? 0.0 : -0.0;
}

Result<double> Reader::float_from_parts(bool positive, std::uint64_t significand, int exponent) {
    const auto& powers = powers_of_ten();
    auto value = static_cast<double>(significand);
    // Widened to 64 bits so that negating the smallest int cannot overflow.
    std::int64_t remaining = exponent;
    for (;;) {
        const std::uint64_t magnitude = remaining < 0 ? static_cast<std::uint64_t>(-remaining)
                                                      : static_cast<std::uint64_t>(remaining);
        // One table step is enough for exponents from -308 to 308.
        if (magnitude < powers.size()) {
            if (remaining >= 0) {
                value *= powers[magnitude];
                // The power itself is finite but the product may not be: 10e308 ends here.
                if (std::isinf(value)) return std::unexpected(error(syntax::number_out_of_range));
            } else {
                // Dividing by 100 uses an exact number, while multiplying by 0.01 would start from
                // a rounded one.
                value /= powers[magnitude];
            }
            break;
        }
        // Zero stays zero under any scaling. This accepts 0e999 and also ends the loop for tiny
        // numbers: 1e-1000 reaches zero after two divisions.
        if (value == 0) break;
        if (remaining >= 0) return std::unexpected(error(syntax::number_out_of_range));
        // Goes down in steps the table can finish: 5e-324 is divided by 1e308, which leaves -16
        // for the next round.
        value /= 1e308;
        remaining += 308;
    }
    return positive ? value : -value;
}

// Skips leading whitespace itself, unlike parse_number. A fraction or exponent is not read: "1.5"
// yields 1 and leaves the point for the next read.
Result<u128> Reader::parse_u128() {
    const auto first = skip_whitespace();
    if (!first) return std::unexpected(peek_error(syntax::eof_while_parsing_value));
    if (*first == '-') return std::unexpected(peek_error(syntax::number_out_of_range));

    const unsigned char c = next().value_or(0);
    // The digits are gathered as text because they may exceed 64 bits; u128_from_decimal then
    // decides whether the value fits.
    std::string digits;
    if (c == '0') {
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(syntax::invalid_number));
        digits = "0";
    } else if (is_digit(c)) {
        digits.push_back(static_cast<char>(c));
        for (unsigned char d = peek_or_null(); is_digit(d); d = peek_or_null()) {
            discard();
            digits.push_back(static_cast<char>(d));
        }
    } else {
        return std::unexpected(error(syntax::invalid_number));
    }
    const auto value = u128_from_decimal(digits);
    if (!value) return std::unexpected(error(syntax::number_out_of_range));
    return *value;
}

// Stops at a quote, a backslash or a control character. Going byte by byte is sound in UTF-8,
// since the bytes of multi-byte characters are 0x80 or higher and cannot match.
void Reader::skip_to_escape() {
    while (index_ < text_.size()) {
        const auto c = static_cast<unsigned char>(text_[index_]);
        if (c == '"' || c == '\\' || c < 0x20) return;
        ++index_;
    }
}

Result<std::string> Reader::parse_string() {
    std::string out;
    // Marks the start of the plain run not yet copied to out. It has to be reset after each
    // escape, or the escape's source text would be copied too.
    std::size_t start = index_;
    for (;;) {
        skip_to_escape();
        if (index_ == text_.size()) return std::unexpected(error(syntax::eof_while_parsing_string));
        const char c = text_[index_];
        out.append(text_.substr(start, index_ - start));
        ++index_;
        if (c == '"') {
            // Raw bytes are copied unchecked and the whole decoded text is tested once here, so
            // this error points at the closing quote and not at the bad byte.
            if (!is_valid_utf8(out)) return std::unexpected(error(syntax::invalid_unicode_code_point));
            return out;
        }
        // Raw control characters, newline and tab included, have to be written as escapes. The
        // byte is already consumed, so the column names it.
        if (c != '\\') return std::unexpected(error(syntax::control_character_in_string));
        if (auto escaped = parse_escape(out); !escaped) return std::unexpected(escaped.error());
        start = index_;
    }
}

// Starts after the backslash and appends the decoded character to out.
Result<void> Reader::parse_escape(std::string& out) {
    const auto c = next();
    if (!c) return std::unexpected(error(syntax::eof_while_parsing_string));
    switch (*c) {
        case '"': out.push_back('"'); return {};
        case '\\': out.push_back('\\'); return {};
        case '/': out.push_back('/'); return {};
        case 'b': out.push_back('\b'); return {};
        case 'f': out.push_back('\f'); return {};
        case 'n': out.push_back('\n'); return {};
        case 'r': out.push_back('\r'); return {};
        case 't': out.push_back('\t'); return {};
        case 'u': break;
        default: return std::unexpected(error(syntax::invalid_escape));
    }

    const auto lead = decode_hex_escape();
    if (!lead) return std::unexpected(lead.error());
    // DC00 to DFFF is the second half of a pair and cannot come first.
    if (*lead >= 0xDC00 && *lead <= 0xDFFF) return std::unexpected(error(syntax::lone_leading_surrogate));
    // Outside the surrogate range the four digits are a complete code point.
    if (*lead < 0xD800 || *lead > 0xDBFF) {
        append_utf8(out, *lead);
        return {};
    }

    // A leading surrogate must be followed by \u and a trailing one.
    for (unsigned char expected : {'\\', 'u'}) {
        const auto following = peek();
        if (!following) return std::unexpected(error(syntax::eof_while_parsing_string));
        discard();
        if (*following != expected) return std::unexpected(error(syntax::unexpected_end_of_hex_escape));
    }
    const auto trail = decode_hex_escape();
    if (!trail) return std::unexpected(trail.error());
    if (*trail < 0xDC00 || *trail > 0xDFFF) return std::unexpected(error(syntax::lone_leading_surrogate));
    append_utf8(out, ((static_cast<char32_t>(*lead - 0xD800) << 10) | (*trail - 0xDC00)) + 0x10000);
    return {};
}

Result<std::uint16_t> Reader::decode_hex_escape() {
    if (index_ + 4 > text_.size()) {
        // With fewer than four bytes left, the index moves to the end so that the error is placed
        // there.
        index_ = text_.size();
        return std::unexpected(error(syntax::eof_while_parsing_string));
    }
    int value = 0;
    // All four bytes are consumed even when one is bad, so the error points at the fourth and not
    // at the bad one. The mask keeps the -1 of a bad digit from making value negative.
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_value(static_cast<unsigned char>(text_[index_ + static_cast<std::size_t>(i)]));
        valid = valid && digit >= 0;
        value = (value << 4) | (digit & 0xF);
    }
    index_ += 4;
    if (!valid) return std::unexpected(error(syntax::invalid_escape));
    return static_cast<std::uint16_t>(value);
}

// Finds the closing quote without building the text, and does not check the UTF-8 that
// parse_string checks.
Result<void> Reader::ignore_string() {
    for (;;) {
        skip_to_escape();
        if (index_ == text_.size()) return std::unexpected(error(syntax::eof_while_parsing_string));
        const char c = text_[index_];
        if (c == '"') {
            ++index_;
            return {};
        }
        // The control character is not consumed here, so the column is one less than parse_string
        // gives for the same text.
        if (c != '\\') return std::unexpected(error(syntax::control_character_in_string));
        ++index_;
        if (auto escaped = ignore_escape(); !escaped) return escaped;
    }
}

Result<void> Reader::ignore_escape() {
    const auto c = next();
    if (!c) return std::unexpected(error(syntax::eof_while_parsing_string));
    switch (*c) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': return {};
        case 'u': {
            auto code = decode_hex_escape();
            if (!code) return std::unexpected(code.error());
            return {};
        }
        default: return std::unexpected(error(syntax::invalid_escape));
    }
}

// Checks the shape of a number but not its size, so 1e999 can be skipped although parse_number
// refuses it.
Result<void> Reader::ignore_integer() {
    // The end of the text reads as 0 and is reported as an invalid number, where parse_number
    // reports an unexpected end.
    const unsigned char c = next().value_or(0);
    if (c == '0') {
        if (is_digit(peek_or_null())) return std::unexpected(peek_error(syntax::invalid_number));
    } else if (is_digit(c)) {
        while (is_digit(peek_or_null())) discard();
    } else {
        return std::unexpected(error(syntax::invalid_number));
    }
    const unsigned char after = peek_or_null();
    if (after == '.') return ignore_decimal();
    if (after == 'e' || after == 'E') return ignore_exponent();
    return {};
}

Result<void> Reader::ignore_decimal() {
    discard();
    bool any_digit = false;
    while (is_digit(peek_or_null())) {
        discard();
        any_digit = true;
    }
    // "1." is an invalid number here even at the end of the text, unlike in parse_decimal.
    if (!any_digit) return std::unexpected(peek_error(syntax::invalid_number));
    const unsigned char after = peek_or_null();
    if (after == 'e' || after == 'E') return ignore_exponent();
    return {};
}

Result<void> Reader::ignore_exponent() {
    discard();
    if (const unsigned char sign = peek_or_null(); sign == '+' || sign == '-') discard();
    // The byte after the optional sign has to be a digit; a missing one counts as 0 and fails in
    // the same way.
    if (!is_digit(next().value_or(0))) return std::unexpected(error(syntax::invalid_number));
    while (is_digit(peek_or_null())) discard();
    return {};
}

// Skipping keeps its own stack of open brackets instead of recursing, so an
// ignored value may nest without limit.
Result<void> Reader::ignore_value() {
    std::string open;  // brackets of the enclosing containers, innermost last
    // Bracket of the container being read. Keeping it outside open means that a container without
    // nested ones never touches the string.
    std::optional<char> enclosing;
    for (;;) {
        const auto c = skip_whitespace();
        if (!c) return std::unexpected(peek_error(syntax::eof_while_parsing_value));

        std::optional<char> opened;
        Result<void> scalar;
        switch (*c) {
            case 'n': discard(); scalar = parse_ident("ull"); break;
            case 't': discard(); scalar = parse_ident("rue"); break;
            case 'f': discard(); scalar = parse_ident("alse"); break;
            case '-': discard(); scalar = ignore_integer(); break;
            case '"': discard(); scalar = ignore_string(); break;
            case '[':
            case '{':
                // The current container becomes an outer one and moves to the stack; it comes back
                // when the new one closes.
                if (enclosing) open.push_back(*std::exchange(enclosing, std::nullopt));
                discard();
                opened = static_cast<char>(*c);
                break;
            default:
                if (!is_digit(*c)) return std::unexpected(peek_error(syntax::expected_value));
                scalar = ignore_integer();
        }
        if (!scalar) return scalar;

        // A comma is allowed after a complete value but not right after an opening bracket, so
        // "[,1]" goes on to the next round and fails there as a missing value.
        bool accept_comma = false;
        char frame = 0;
        if (opened) {
            frame = *opened;
        } else if (enclosing) {
            accept_comma = true;
            frame = *std::exchange(enclosing, std::nullopt);
        } else if (!open.empty()) {
            accept_comma = true;
            frame = open.back();
            open.pop_back();
        } else {
            // A scalar outside any container is the whole value.
            return {};
        }

        // Closes as many containers as end at this point. In "[[1]]" the 1 is followed by two
        // rounds, the first taking the outer bracket back from the stack and the second returning.
        for (;;) {
            const auto after = skip_whitespace();
            if (after && *after == ',' && accept_comma) {
                discard();
                // After a comma another value or key has to follow, so "[1,]" fails with
                // expected_value and not with the trailing_comma of next_element.
                break;
            }
            const bool closes = after && ((*after == ']' && frame == '[') || (*after == '}' && frame == '{'));
            if (!closes) {
                if (!after)
                    return std::unexpected(peek_error(frame == '[' ? syntax::eof_while_parsing_list
                                                                   : syntax::eof_while_parsing_object));
                if (accept_comma)
                    return std::unexpected(peek_error(frame == '[' ? syntax::expected_list_comma_or_end
                                                                   : syntax::expected_object_comma_or_end));
                // Reached right after an opening bracket when the container is not empty: its
                // first value or key comes next.
                break;
            }
            discard();
            if (open.empty()) return {};
            frame = open.back();
            open.pop_back();
            // The container just closed is a complete value of its parent, so a comma may follow.
            accept_comma = true;
        }

        // Keys and colons are consumed here, which lets the outer loop begin at a value in arrays
        // and objects alike.
        if (frame == '{') {
            const auto quote = skip_whitespace();
            if (!quote) return std::unexpected(peek_error(syntax::eof_while_parsing_object));
            if (*quote != '"') return std::unexpected(peek_error(syntax::key_must_be_a_string));
            discard();
            if (auto key = ignore_string(); !key) return key;
            if (auto colon = parse_object_colon(); !colon) return colon;
        }
        enclosing = frame;
    }
}

// Reads a scalar in full so that the message can show it, which means the value is gone
// afterwards. If the scalar is itself malformed, that syntax error is returned instead.
Error Reader::peek_invalid_type(std::string_view expected) {
    Error failure;
    switch (peek_or_null()) {
        case 'n':
            discard();
            if (auto ident = parse_ident("ull"); !ident) return ident.error();
            failure = invalid_type(unexpected_null(), expected);
            break;
        case 't':
            discard();
            if (auto ident = parse_ident("rue"); !ident) return ident.error();
            failure = invalid_type(unexpected_bool(true), expected);
            break;
        case 'f':
            discard();
            if (auto ident = parse_ident("alse"); !ident) return ident.error();
            failure = invalid_type(unexpected_bool(false), expected);
            break;
        case '-':
        case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
            const bool positive = peek_or_null() != '-';
            if (!positive) discard();
            auto number = parse_number(positive);
            if (!number) return number.error();
            failure = invalid_type(number->describe(), expected);
            break;
        }
        case '"': {
            discard();
            auto text = parse_string();
            if (!text) return text.error();
            failure = invalid_type(unexpected_string(*text), expected);
            break;
        }
        // Brackets stay unread, so the position is that of the byte before them. Scalars are
        // placed at their last byte: true at the start of the text gives column 4.
        case '[': failure = invalid_type(unexpected_sequence(), expected); break;
        case '{': failure = invalid_type(unexpected_map(), expected); break;
        default: return peek_error(syntax::expected_value);
    }
    return fix_position(std::move(failure));
}

Result<void> Reader::enter_nested() {
    // Counts down before testing, so the call that brings the counter to 0 fails. A successful
    // call needs a matching leave_nested, or containers that merely follow one another would use
    // up the depth. ignore_value does not recurse and does not count.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(syntax::recursion_limit_exceeded));
    return {};
}

void Reader::leave_nested() { ++remaining_depth_; }

// first has to be true before the first call for an array and is cleared here. False means that a
// closing bracket was seen but not consumed; end_array takes it. True leaves the index at the
// element.
Result<bool> Reader::next_element(bool& first) {
    auto c = skip_whitespace();
    if (c && *c == ']') return false;
    // A comma before the first element is not consumed; it is handed on as if it began the
    // element.
    if (c && *c == ',' && !first) {
        discard();
        c = skip_whitespace();
    } else if (c) {
        if (!first) return std::unexpected(peek_error(syntax::expected_list_comma_or_end));
        first = false;
    } else {
        return std::unexpected(peek_error(syntax::eof_while_parsing_list));
    }
    // This can only be empty after a comma, where a value is due, hence the different message from
    // the one above.
    if (!c) return std::unexpected(peek_error(syntax::eof_while_parsing_value));
    if (*c == ']') return std::unexpected(peek_error(syntax::trailing_comma));
    return true;
}

// Follows the same steps as next_element, with an empty result at the closing brace, which
// end_object consumes. After a key the caller has to call parse_object_colon before reading the
// value.
Result<std::optional<std::string>> Reader::next_key(bool& first) {
    auto c = skip_whitespace();
    if (c && *c == '}') return std::nullopt;
    if (c && *c == ',' && !first) {
        discard();
        c = skip_whitespace();
    } else if (c) {
        if (!first) return std::unexpected(peek_error(syntax::expected_object_comma_or_end));
        first = false;
    } else {
        return std::unexpected(peek_error(syntax::eof_while_parsing_object));
    }
    if (!c) return std::unexpected(peek_error(syntax::eof_while_parsing_value));
    if (*c == '}') return std::unexpected(peek_error(syntax::trailing_comma));
    // A comma before the first key also ends here, since it is not a quote.
    if (*c != '"') return std::unexpected(peek_error(syntax::key_must_be_a_string));
    // parse_string expects to start behind the opening quote.
    discard();
    return parse_string();
}

Result<void> Reader::parse_object_colon() {
    const auto c = skip_whitespace();
    if (!c) return std::unexpected(peek_error(syntax::eof_while_parsing_object));
    if (*c != ':') return std::unexpected(peek_error(syntax::expected_colon));
    discard();
    return {};
}

// Also meets arrays whose reader stopped early: an element left over is reported as trailing
// characters.
Result<void> Reader::end_array() {
    const auto c = skip_whitespace();
    if (!c) return std::unexpected(peek_error(syntax::eof_while_parsing_list));
    if (*c == ']') {
        discard();
        return {};
    }
    if (*c == ',') {
        discard();
        // Looks behind the comma to tell "[1,]", a trailing comma, from "[1,2]", where a further
        // element remains.
        const auto after = skip_whitespace();
        return std::unexpected(
            peek_error(after && *after == ']' ? syntax::trailing_comma : syntax::trailing_characters));
    }
    return std::unexpected(peek_error(syntax::trailing_characters));
}

Result<void> Reader::end_object() {
    const auto c = skip_whitespace();
    if (!c) return std::unexpected(peek_error(syntax::eof_while_parsing_object));
    if (*c == '}') {
        discard();
        return {};
    }
    // Nothing behind the comma is examined here, so it counts as a trailing comma even if another
    // key follows.
    return std::unexpected(peek_error(*c == ',' ? syntax::trailing_comma : syntax::trailing_characters));
}

Result<void> Reader::end() {
    // Whitespace may follow the top-level value; the first other byte is an error placed on that
    // byte.
    if (skip_whitespace()) return std::unexpected(peek_error(syntax::trailing_characters));
    return {};
}

}  // namespace tovra::json
