#pragma once
// Typed decoding of JSON into C++ values, from two sources with one set of
// rules:
//   - text (files), through the Reader: errors carry " at line L column C",
//     members are read in document order, a member given twice fails with
//     "duplicate field", and an array with too many elements for a record
//     fails with "trailing characters";
//   - an already parsed nlohmann::json value (command arguments): no
//     positions, members in ascending byte order of their keys, and an array
//     with too many elements fails with "invalid length N, expected fewer
//     elements in array".
// The messages are serde's ("missing field `x`", "invalid type: null,
// expected a string", ...), since the user interface shows them as they are.
//
// Supported: std::string, bool, std::uint8_t/16/32/64, u128, std::optional,
// std::vector, nlohmann::json (any value) and records (record.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json/error.h"
#include "support/json/reader.h"
#include "support/json/record.h"
#include "support/u128.h"

namespace tovra::json {

// Each specialisation has `expecting` (the "expected ..." text of its
// errors), from_text(Reader&) and from_value(const nlohmann::json&).
template <class T>
struct Decode;

// What an error message calls a parsed value ("null", "map", ...).
std::string describe(const nlohmann::json& value);

template <class T>
Result<T> from_text(std::string_view text) {
    Reader reader(text);
    auto value = Decode<T>::from_text(reader);
    if (!value) return value;
    if (auto end = reader.end(); !end) return std::unexpected(end.error());
    return value;
}

template <class T>
Result<T> from_value(const nlohmann::json& value) {
    return Decode<T>::from_value(value);
}

template <>
struct Decode<std::string> {
    static constexpr std::string_view expecting = "a string";
    static Result<std::string> from_text(Reader& reader);
    static Result<std::string> from_value(const nlohmann::json& value);
};

template <>
struct Decode<bool> {
    static constexpr std::string_view expecting = "a boolean";
    static Result<bool> from_text(Reader& reader);
    static Result<bool> from_value(const nlohmann::json& value);
};

template <>
struct Decode<u128> {
    static constexpr std::string_view expecting = "u128";
    static Result<u128> from_text(Reader& reader);
    static Result<u128> from_value(const nlohmann::json& value);
};

template <>
struct Decode<nlohmann::json> {
    static constexpr std::string_view expecting = "any valid JSON value";
    static Result<nlohmann::json> from_text(Reader& reader);
    static Result<nlohmann::json> from_value(const nlohmann::json& value);
};

// Unsigned integers up to 64 bits share one implementation with their limit.
Result<std::uint64_t> decode_unsigned_text(Reader& reader, std::uint64_t max, std::string_view name);
Result<std::uint64_t> decode_unsigned_value(const nlohmann::json& value, std::uint64_t max, std::string_view name);

template <class U, std::string_view const& Name>
struct DecodeUnsigned {
    static constexpr std::string_view expecting = Name;
    static Result<U> from_text(Reader& reader) {
        return decode_unsigned_text(reader, std::numeric_limits<U>::max(), Name).transform(narrow);
    }
    static Result<U> from_value(const nlohmann::json& value) {
        return decode_unsigned_value(value, std::numeric_limits<U>::max(), Name).transform(narrow);
    }

private:
    static U narrow(std::uint64_t v) { return static_cast<U>(v); }
};

inline constexpr std::string_view u8_name = "u8";
inline constexpr std::string_view u16_name = "u16";
inline constexpr std::string_view u32_name = "u32";
inline constexpr std::string_view u64_name = "u64";
template <>
struct Decode<std::uint8_t> : DecodeUnsigned<std::uint8_t, u8_name> {};
template <>
struct Decode<std::uint16_t> : DecodeUnsigned<std::uint16_t, u16_name> {};
template <>
struct Decode<std::uint32_t> : DecodeUnsigned<std::uint32_t, u32_name> {};
template <>
struct Decode<std::uint64_t> : DecodeUnsigned<std::uint64_t, u64_name> {};

// null gives no value; anything else is read as T.
template <class T>
struct Decode<std::optional<T>> {
    static constexpr std::string_view expecting = "option";

    static Result<std::optional<T>> from_text(Reader& reader) {
        if (const auto c = reader.skip_whitespace(); c && *c == 'n') {
            reader.discard();
            if (auto ident = reader.parse_ident("ull"); !ident) return std::unexpected(ident.error());
            return std::optional<T>{};
        }
        return Decode<T>::from_text(reader).transform([](T v) { return std::optional<T>(std::move(v)); });
    }

    static Result<std::optional<T>> from_value(const nlohmann::json& value) {
        if (value.is_null()) return std::optional<T>{};
        return Decode<T>::from_value(value).transform([](T v) { return std::optional<T>(std::move(v)); });
    }
};

namespace detail {

// Reads an array or object whose opening bracket is next, the way every
// container is read: nesting counted, the closing bracket checked even after
// a failure inside (which moves the position the failure is reported at).
template <class T, class Visit>
Result<T> read_container(Reader& reader, bool array, Visit&& visit) {
    if (auto nested = reader.enter_nested(); !nested) return std::unexpected(nested.error());
    reader.discard();
    Result<T> value = visit();
    reader.leave_nested();
    auto closed = array ? reader.end_array() : reader.end_object();
    if (value && !closed) return std::unexpected(closed.error());
    return value;
}

}  // namespace detail

template <class T>
struct Decode<std::vector<T>> {
    static constexpr std::string_view expecting = "a sequence";

    static Result<std::vector<T>> from_text(Reader& reader) {
        const auto c = reader.skip_whitespace();
        if (!c) return std::unexpected(reader.peek_error(syntax::eof_while_parsing_value));
        Result<std::vector<T>> value;
        if (*c == '[') {
            value = detail::read_container<std::vector<T>>(reader, true, [&]() -> Result<std::vector<T>> {
                std::vector<T> items;
                for (bool first = true;;) {
                    auto more = reader.next_element(first);
                    if (!more) return std::unexpected(more.error());
                    if (!*more) return items;
                    auto item = Decode<T>::from_text(reader);
                    if (!item) return std::unexpected(item.error());
                    items.push_back(std::move(*item));
                }
            });
        } else {
            value = std::unexpected(reader.peek_invalid_type(expecting));
        }
        if (!value) return std::unexpected(reader.fix_position(value.error()));
        return value;
    }

    static Result<std::vector<T>> from_value(const nlohmann::json& value) {
        if (!value.is_array()) return std::unexpected(invalid_type(describe(value), expecting));
        std::vector<T> items;
        items.reserve(value.size());
        for (const auto& element : value) {
            auto item = Decode<T>::from_value(element);
            if (!item) return std::unexpected(item.error());
            items.push_back(std::move(*item));
        }
        return items;
    }
};

template <Record T>
struct Decode<T> {
    static constexpr std::size_t count = field_count<T>;
    static inline const std::string expecting = std::string("struct ") + std::string(RecordTraits<T>::name);

    static Result<T> from_text(Reader& reader) {
        const auto c = reader.skip_whitespace();
        if (!c) return std::unexpected(reader.peek_error(syntax::eof_while_parsing_value));
        Result<T> value;
        if (*c == '[')
            value = detail::read_container<T>(reader, true, [&] { return elements_from_text(reader); });
        else if (*c == '{')
            value = detail::read_container<T>(reader, false, [&] { return members_from_text(reader); });
        else
            value = std::unexpected(reader.peek_invalid_type(expecting));
        if (!value) return std::unexpected(reader.fix_position(value.error()));
        return value;
    }

    static Result<T> from_value(const nlohmann::json& value) {
        if (value.is_array()) {
            std::size_t next = 0;
            auto record = read_elements([&]<class Member>(std::type_identity<Member>) -> Result<std::optional<Member>> {
                if (next == value.size()) return std::optional<Member>{};
                return Decode<Member>::from_value(value[next++]).transform(
                    [](Member v) { return std::optional<Member>(std::move(v)); });
            });
            if (record && next < value.size())
                return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
            return record;
        }
        if (value.is_object()) {
            // nlohmann::json keeps members in a std::map: ascending byte order.
            return read_members(value.cbegin(), [&](auto& it) -> Result<std::optional<std::string>> {
                if (it == value.cend()) return std::nullopt;
                return std::optional<std::string>(it.key());
            }, [&]<class Member>(auto& it, std::type_identity<Member>) {
                auto decoded = Decode<Member>::from_value(it.value());
                ++it;
                return decoded;
            }, [&](auto& it) -> Result<void> {
                ++it;
                return {};
            });
        }
        return std::unexpected(invalid_type(describe(value), expecting));
    }

private:
    static std::string length_expectation() {
        return expecting + " with " + std::to_string(count) + (count == 1 ? " element" : " elements");
    }

    // Array shape: every member in declaration order. next(type_identity<M>)
    // yields the next element decoded as that member's type, or none when
    // the array has ended.
    template <class Next>
    static Result<T> read_elements(Next&& next) {
        T record{};
        std::optional<Error> failure;
        for_each_field<T>([&](const auto& field, std::size_t index) {
            using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
            if (failure) return;
            auto element = next(std::type_identity<Member>{});
            if (!element) {
                failure = element.error();
            } else if (!*element) {
                failure = invalid_length(index, length_expectation());
            } else {
                record.*(field.member) = std::move(**element);
            }
        });
        if (failure) return std::unexpected(*failure);
        return record;
    }

    static Result<T> elements_from_text(Reader& reader) {
        bool first = true;
        return read_elements([&]<class Member>(std::type_identity<Member>) -> Result<std::optional<Member>> {
            auto more = reader.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) return std::optional<Member>{};
            return Decode<Member>::from_text(reader).transform(
                [](Member v) { return std::optional<Member>(std::move(v)); });
        });
    }

    // Object shape: members in the source's order; unknown keys skipped,
    // a repeated member refused before its value is read, then the first
    // missing required member in declaration order reported.
    template <class Cursor, class NextKey, class ReadValue, class SkipValue>
    static Result<T> read_members(Cursor cursor, NextKey&& next_key, ReadValue&& read_value, SkipValue&& skip_value) {
        T record{};
        std::array<bool, count> seen{};
        for (;;) {
            auto key = next_key(cursor);
            if (!key) return std::unexpected(key.error());
            if (!*key) break;
            std::optional<Error> failure;
            bool known = false;
            for_each_field<T>([&](const auto& field, std::size_t index) {
                using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
                if (known || field.key != **key) return;
                known = true;
                if (seen[index]) {
                    failure = duplicate_field(field.key);
                    return;
                }
                auto member = read_value(cursor, std::type_identity<Member>{});
                if (!member) {
                    failure = member.error();
                    return;
                }
                record.*(field.member) = std::move(*member);
                seen[index] = true;
            });
            if (failure) return std::unexpected(*failure);
            if (!known)
                if (auto skipped = skip_value(cursor); !skipped) return std::unexpected(skipped.error());
        }
        std::optional<Error> missing;
        for_each_field<T>([&](const auto& field, std::size_t index) {
            using Member = typename std::remove_cvref_t<decltype(field)>::member_type;
            if (!missing && !seen[index] && !is_optional<Member>) missing = missing_field(field.key);
        });
        if (missing) return std::unexpected(*missing);
        return record;
    }

    static Result<T> members_from_text(Reader& reader) {
        bool first = true;
        return read_members(0, [&](int) { return reader.next_key(first); },
            [&]<class Member>(int, std::type_identity<Member>) -> Result<Member> {
                if (auto colon = reader.parse_object_colon(); !colon) return std::unexpected(colon.error());
                return Decode<Member>::from_text(reader);
            },
            [&](int) -> Result<void> {
                if (auto colon = reader.parse_object_colon(); !colon) return colon;
                return reader.ignore_value();
            });
    }
};

}  // namespace tovra::json
