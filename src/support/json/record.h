#pragma once
// One description per record type: its name and its members in declaration
// order, each with its JSON key. Decoding (decode.h) and writing (writer.h)
// both work from it, so the two can never disagree on keys or order.
//
//   template <> struct tovra::json::RecordTraits<Rule> {
//       static constexpr std::string_view name = "Rule";
//       static constexpr auto fields = std::tuple{
//           json::field("order", &Rule::order),
//           json::field("findText", &Rule::find_text),
//       };
//   };
//
// A member of type std::optional<T> may be absent or null when decoded and
// is written as null when empty; every other member is required.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace tovra::json {

class Writer;

template <class Owner, class Member>
struct Field {
    using owner_type = Owner;
    using member_type = Member;

    std::string_view key;
    Member Owner::*member;
    // For a member whose key and value another module writes (a shared
    // member writer); null means the key followed by the plain value.
    void (*write)(Writer&, const Member&) = nullptr;
};

template <class Owner, class Member>
constexpr Field<Owner, Member> field(std::string_view key, Member Owner::*member,
                                     void (*write)(Writer&, const Member&) = nullptr) {
    return {key, member, write};
}

template <class T>
struct RecordTraits;

template <class T>
concept Record = requires {
    { RecordTraits<T>::name } -> std::convertible_to<std::string_view>;
    RecordTraits<T>::fields;
};

template <class T>
inline constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(RecordTraits<T>::fields)>>;

// Calls visit(field, index) for every member, in declaration order.
template <Record T, class Visit>
constexpr void for_each_field(Visit&& visit) {
    std::apply(
        [&](const auto&... fields) {
            std::size_t index = 0;
            (visit(fields, index++), ...);
        },
        RecordTraits<T>::fields);
}

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

}  // namespace tovra::json
