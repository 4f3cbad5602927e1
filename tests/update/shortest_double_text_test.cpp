#include "update/shortest_double_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelmor {
namespace {

// The layout changes at 1e16 (plain digits below, exponent from there on) and at 1e-5 (a
// leading "0.000" down to it, an exponent below); the digits are always the fewest that read
// back as the same double.
TEST(ShortestDoubleText, LaysTheShortestDigitsOutBySize) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {1.0, "1.0"},
        {1.4, "1.4"},
        {-1.5, "-1.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1234.5, "1234.5"},
        {12345600.0, "12345600.0"},
        {1e15, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e16"},
        {1.5e16, "1.5e16"},
        {18446744073709551616.0, "1.8446744073709552e19"},
        {1e21, "1e21"},
        {0.001, "0.001"},
        {0.0001, "0.0001"},
        {1e-5, "0.00001"},
        {1.5e-5, "0.000015"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(shortest_double_text(value), text) << text;
}

}  // namespace
}  // namespace kelmor
