#pragma once
// Unsigned 128-bit integers, as the millisecond time stamps of the records
// exchanged with the user interface use them, with their decimal form.

#include <optional>
#include <string>
#include <string_view>

namespace tovra {

__extension__ using u128 = unsigned __int128;

inline constexpr u128 u128_max = ~u128{0};

// Decimal digits without sign or leading zeros ("0" for zero).
std::string u128_to_decimal(u128 value);

// Accepts one or more ASCII digits and nothing else; leading zeros are
// allowed here (callers that forbid them check first). None on overflow or
// on any other character.
std::optional<u128> u128_from_decimal(std::string_view digits);

}  // namespace tovra
