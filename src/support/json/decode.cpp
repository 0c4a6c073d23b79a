/*
 * Decodes strings, booleans, unsigned integers and generic JSON values, either from text or from
 * an already parsed value. Apart from u128, which goes straight to the reader, the text decoders
 * look at the next byte before consuming it, so a type mismatch is reported while the offending
 * value is still unread. The value decoders test the stored type instead. Arrays and objects in
 * any_from_text run inside read_container and call any_from_text again for their contents. Errors
 * built from a bare number have no position yet, so the text path passes them through fix_position
 * on the way out.
 */
#include "support/json/decode.h"

namespace tovra::json {
namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// The limit is inclusive: for u8 it is 255, so 255 passes and 256 is an invalid value. The
// narrowing casts in the header rely on this check.
Result<std::uint64_t> check_unsigned(std::uint64_t value, std::uint64_t max, std::string_view name) {
    if (value > max) return std::unexpected(invalid_value(unexpected_unsigned(value), name));
    return value;
}

// Zero and above take the unsigned check, so a 5 held as signed is judged and worded like an
// unsigned 5; a negative number fails whatever the limit.
Result<std::uint64_t> check_signed(std::int64_t value, std::uint64_t max, std::string_view name) {
    if (value >= 0) return check_unsigned(static_cast<std::uint64_t>(value), max, name);
    return std::unexpected(invalid_value(unexpected_signed(value), name));
}

// Reads a number where one is expected; anything else is an "invalid type".
// Syntax errors come back already placed.
Result<Number> read_number(Reader& reader, std::string_view expecting) {
    const auto c = reader.skip_whitespace();
    if (!c) return std::unexpected(reader.peek_error(syntax::eof_while_parsing_value));
    // The sign is consumed here and passed on as the flag (false for negative), whereas a first
    // digit stays unread because parse_number needs it.
    if (*c == '-') {
        reader.discard();
        return reader.parse_number(false);
    }
    if (is_digit(*c)) return reader.parse_number(true);
    return std::unexpected(reader.peek_invalid_type(expecting));
}

nlohmann::json to_json(const Number& number) {
    switch (number.kind) {
        case Number::Kind::unsigned_integer: return number.unsigned_value;
        case Number::Kind::signed_integer: return number.signed_value;
        case Number::Kind::floating: return number.float_value;
    }
    return nullptr;
}

Result<nlohmann::json> any_from_text(Reader& reader) {
    const auto c = reader.skip_whitespace();
    if (!c) return std::unexpected(reader.peek_error(syntax::eof_while_parsing_value));

    Result<nlohmann::json> value;
    switch (*c) {
        case 'n':
            reader.discard();
            value = reader.parse_ident("ull").transform([] { return nlohmann::json(nullptr); });
            break;
        case 't':
            reader.discard();
            value = reader.parse_ident("rue").transform([] { return nlohmann::json(true); });
            break;
        case 'f':
            reader.discard();
            value = reader.parse_ident("alse").transform([] { return nlohmann::json(false); });
            break;
        case '"':
            reader.discard();
            value = reader.parse_string().transform([](std::string s) { return nlohmann::json(std::move(s)); });
            break;
        case '[':
            // Unlike a string's quote, the bracket is not discarded here: read_container first
            // counts the nesting level, which can fail, and then discards the bracket itself.
            value = detail::read_container<nlohmann::json>(reader, true, [&]() -> Result<nlohmann::json> {
                auto items = nlohmann::json::array();
                for (bool first = true;;) {
                    auto more = reader.next_element(first);
                    if (!more) return std::unexpected(more.error());
                    if (!*more) return items;
                    auto item = any_from_text(reader);
                    if (!item) return item;
                    items.push_back(std::move(*item));
                }
            });
            break;
        case '{':
            // A repeated key keeps its last value.
            value = detail::read_container<nlohmann::json>(reader, false, [&]() -> Result<nlohmann::json> {
                auto members = nlohmann::json::object();
                for (bool first = true;;) {
                    auto key = reader.next_key(first);
                    if (!key) return std::unexpected(key.error());
                    // The key has two layers: a Result for failure and, inside it, an optional
                    // that is empty once the object has ended.
                    if (!*key) return members;
                    if (auto colon = reader.parse_object_colon(); !colon) return std::unexpected(colon.error());
                    auto member = any_from_text(reader);
                    if (!member) return member;
                    members[**key] = std::move(*member);
                }
            });
            break;
        default:
            // Only a number is left as a valid start. Any other byte returns at once, without
            // going through fix_position below.
            if (*c != '-' && !is_digit(*c)) return std::unexpected(reader.peek_error(syntax::expected_value));
            if (*c == '-') reader.discard();
            // c was copied before the discard, so it still tells the sign: for -7 the minus is
            // gone from the input and parse_number(false) reads the 7.
            value = reader.parse_number(*c != '-').transform(to_json);
    }
    // A failure deep inside passes here once for each enclosing container: the x in [[x]] comes
    // through twice, so fix_position also receives errors that have been placed before.
    if (!value) return std::unexpected(reader.fix_position(value.error()));
    return value;
}

}  // namespace

std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
        case nlohmann::json::value_t::discarded: return unexpected_null();
        case nlohmann::json::value_t::boolean: return unexpected_bool(value.get<bool>());
        case nlohmann::json::value_t::number_unsigned: return unexpected_unsigned(value.get<std::uint64_t>());
        // A json made from a C++ int 5 is stored as signed, a parsed 5 as unsigned; both must read
        // the same in a message, so only negative numbers are worded as signed.
        case nlohmann::json::value_t::number_integer: {
            const auto v = value.get<std::int64_t>();
            return v >= 0 ? unexpected_unsigned(static_cast<std::uint64_t>(v)) : unexpected_signed(v);
        }
        case nlohmann::json::value_t::number_float: return unexpected_float(value.get<double>());
        case nlohmann::json::value_t::string: return unexpected_string(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return unexpected_sequence();
        case nlohmann::json::value_t::object: return unexpected_map();
        case nlohmann::json::value_t::binary: return "byte array";
    }
    return {};
}

Result<std::string> Decode<std::string>::from_text(Reader& reader) {
    const auto c = reader.skip_whitespace();
    if (!c) return std::unexpected(reader.peek_error(syntax::eof_while_parsing_value));
    if (*c != '"') return std::unexpected(reader.peek_invalid_type(expecting));
    reader.discard();
    return reader.parse_string();
}

Result<std::string> Decode<std::string>::from_value(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(describe(value), expecting));
    return value.get<std::string>();
}

Result<bool> Decode<bool>::from_text(Reader& reader) {
    const auto c = reader.skip_whitespace();
    if (!c) return std::unexpected(reader.peek_error(syntax::eof_while_parsing_value));
    // The first letter alone decides between a type error and a syntax error: null is an invalid
    // type, while "trap" passes this test and then fails in parse_ident.
    if (*c != 't' && *c != 'f') return std::unexpected(reader.peek_invalid_type(expecting));
    reader.discard();
    const bool value = *c == 't';
    return reader.parse_ident(value ? "rue" : "alse").transform([&] { return value; });
}

Result<bool> Decode<bool>::from_value(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(describe(value), expecting));
    return value.get<bool>();
}

// In text a 128-bit number is a plain run of digits read in full; a sign,
// a quote or a letter is a syntax error there, not an invalid type.
Result<u128> Decode<u128>::from_text(Reader& reader) { return reader.parse_u128(); }

Result<u128> Decode<u128>::from_value(const nlohmann::json& value) {
    // Unsigned must be tested first, since is_number_integer() is true for unsigned values too.
    // Numbers above 64 bits are held as floating by nlohmann's parser and end in the invalid type
    // below, although the text decoder accepts them.
    if (value.is_number_unsigned()) return u128{value.get<std::uint64_t>()};
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0) return std::unexpected(invalid_value(unexpected_signed(v), expecting));
        return static_cast<u128>(v);
    }
    return std::unexpected(invalid_type(describe(value), expecting));
}

Result<nlohmann::json> Decode<nlohmann::json>::from_text(Reader& reader) { return any_from_text(reader); }

// The result is a full copy of the value with everything nested in it, independent of the source.
Result<nlohmann::json> Decode<nlohmann::json>::from_value(const nlohmann::json& value) { return value; }

Result<std::uint64_t> decode_unsigned_text(Reader& reader, std::uint64_t max, std::string_view name) {
    auto number = read_number(reader, name);
    if (!number) return std::unexpected(number.error());
    Result<std::uint64_t> value;
    switch (number->kind) {
        case Number::Kind::unsigned_integer: value = check_unsigned(number->unsigned_value, max, name); break;
        case Number::Kind::signed_integer: value = check_signed(number->signed_value, max, name); break;
        case Number::Kind::floating:
            // The stored kind decides, not the amount: a number read as floating is refused even
            // when it has no fraction.
            value = std::unexpected(invalid_type(unexpected_float(number->float_value), name));
            break;
    }
    // Range and kind failures know only the number, not where it stood; for u8, 300 is read
    // without trouble and fails afterwards, so the position is added here.
    if (!value) return std::unexpected(reader.fix_position(value.error()));
    return value;
}

Result<std::uint64_t> decode_unsigned_value(const nlohmann::json& value, std::uint64_t max, std::string_view name) {
    // The order matters: 9223372036854775808 is stored as unsigned but also counts as an integer,
    // and read as int64 it would turn negative and be refused even for u64.
    if (value.is_number_unsigned()) return check_unsigned(value.get<std::uint64_t>(), max, name);
    if (value.is_number_integer()) return check_signed(value.get<std::int64_t>(), max, name);
    return std::unexpected(invalid_type(describe(value), name));
}

}  // namespace tovra::json
