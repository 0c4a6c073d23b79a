/*
 * Checks the conversion of 128-bit unsigned numbers to and from decimal text at both ends of the
 * range, past 64 bits and on malformed input.
 */
#include <gtest/gtest.h>

#include "support/u128.h"

namespace tovra {
namespace {

TEST(U128, DecimalFormCoversTheWholeRange) {
    EXPECT_EQ(u128_to_decimal(0), "0");
    EXPECT_EQ(u128_to_decimal(1700000000123), "1700000000123");
    EXPECT_EQ(u128_to_decimal(u128{1} << 64), "18446744073709551616");
    EXPECT_EQ(u128_to_decimal(u128_max), "340282366920938463463374607431768211455");
}

TEST(U128, ParsesDigitsAndRefusesEverythingElse) {
    EXPECT_EQ(u128_from_decimal("0"), u128{0});
    EXPECT_EQ(u128_from_decimal("18446744073709551616"), u128{1} << 64);
    EXPECT_EQ(u128_from_decimal("340282366920938463463374607431768211455"), u128_max);
    // The last two overflow: u128_max ends in 455, so the same digits ending in 456 are one too
    // many and must not wrap to 0.
    for (const char* bad : {"", "-1", "+1", "1.5", " 1", "1e3", "340282366920938463463374607431768211456",
                            "999999999999999999999999999999999999999999"}) {
        EXPECT_EQ(u128_from_decimal(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace tovra
