#include "update/json_number.h"

#include <gtest/gtest.h>


namespace kelmor {
namespace {

struct NumberCase {
    std::string digits;  // after the minus sign
    bool positive;
    std::optional<std::string> described;  // nullopt: out of range
};

// Integers within 64 bits stay exact, at both ends of each range; one past them, or any
// fraction, exponent or negative zero, is a double.
TEST(ClassifyJsonNumber, KeepsIntegersWithin64BitsExactAndTheRestAsDoubles) {
    const NumberCase cases[] = {
        {"0", true, "integer `0`"},
        {"0", false, "floating point `-0.0`"},
        {"7", false, "integer `-7`"},
        {"18446744073709551615", true, "integer `18446744073709551615`"},
        {"18446744073709551616", true, "floating point `1.8446744073709552e19`"},
        {"9223372036854775808", false, "integer `-9223372036854775808`"},
        {"9223372036854775809", false, "floating point `-9.223372036854776e18`"},
        {"1.0", true, "floating point `1.0`"},
        {"1E2", true, "floating point `100.0`"},
        {"25e-1", false, "floating point `-2.5`"},
        {"1e-400", true, "floating point `0.0`"},
        {"1e400", true, std::nullopt},
        {"1e400", false, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto number = classify_json_number(c.digits, c.positive);
        const std::string name = (c.positive ? "" : "-") + c.digits;
        ASSERT_EQ(number.has_value(), c.described.has_value()) << name;
        if (number) {
            EXPECT_EQ(describe_json_number(*number), *c.described) << name;
        }
    }
}

}  // namespace
}  // namespace kelmor
