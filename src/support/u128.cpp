/*
 * Converts between 128-bit values and decimal text, one digit per step.
 */
#include "support/u128.h"

#include <algorithm>

namespace tovra {

std::string u128_to_decimal(u128 value) {
    std::string out;
    // The body runs once even for zero, giving "0"; digits arrive lowest first, hence the
    // reversal.
    do {
        out.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    std::ranges::reverse(out);
    return out;
}

std::optional<u128> u128_from_decimal(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    u128 value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, as the product itself would wrap. With a maximum of 255, value
        // 25 and digit 5 pass (250 / 10 = 25), while digit 6 fails (249 / 10 = 24).
        if (value > (u128_max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace tovra
