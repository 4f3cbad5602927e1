#include "platform/base64.h"

#include <gtest/gtest.h>

#include "platform/digest.h"

namespace kelmor {
namespace {

struct DecodeCase {
    std::string input;
    std::string expected;  // decoded bytes, or the error text when failing
    bool ok;
};

class Base64DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64DecodeTest, DecodesOrNamesTheFault) {
    const auto& c = GetParam();
    const auto result = base64_decode_strict(c.input);
    if (c.ok) {
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, c.expected);
    } else {
        ASSERT_FALSE(result.has_value()) << "decoded to " << *result;
        EXPECT_EQ(result.error(), c.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeTest,
    ::testing::Values(
        DecodeCase{"", "", true}, DecodeCase{"Zg==", "f", true}, DecodeCase{"Zm8=", "fo", true},
        DecodeCase{"Zm9v", "foo", true}, DecodeCase{"Zm9vYmFy", "foobar", true},
        DecodeCase{"+/+/", "\xfb\xff\xbf", true},
        // Padding is required and must be canonical.
        DecodeCase{"Zg", "Invalid padding", false}, DecodeCase{"Zm8", "Invalid padding", false},
        DecodeCase{"Zg=", "Invalid padding", false}, DecodeCase{"Zm9vZg", "Invalid padding", false},
        // Bits left over in the last symbol must be zero.
        DecodeCase{"Zh==", "Invalid last symbol 104, offset 1.", false},
        DecodeCase{"Zm9=", "Invalid last symbol 57, offset 2.", false},
        DecodeCase{"Zm9vZh==", "Invalid last symbol 104, offset 5.", false},
        // Symbols outside the alphabet, padding in the wrong place.
        DecodeCase{"Zm9v\nZg==", "Invalid symbol 10, offset 4.", false},
        DecodeCase{"Zm 9v", "Invalid symbol 32, offset 2.", false},
        DecodeCase{"Zm9v ", "Invalid symbol 32, offset 4.", false},
        DecodeCase{"Zm9v\n", "Invalid symbol 10, offset 4.", false},
        DecodeCase{"Zm-v", "Invalid symbol 45, offset 2.", false},
        DecodeCase{"Zm_v", "Invalid symbol 95, offset 2.", false},
        DecodeCase{"=", "Invalid symbol 61, offset 0.", false}, DecodeCase{"Z===", "Invalid symbol 61, offset 1.", false},
        DecodeCase{"Zg==Zg==", "Invalid symbol 61, offset 2.", false},
        DecodeCase{"Zg=a", "Invalid symbol 61, offset 2.", false},
        DecodeCase{"Zg===", "Invalid symbol 61, offset 2.", false},
        DecodeCase{"\xC3\xA9xx", "Invalid symbol 195, offset 0.", false},
        // A lone symbol after complete quads.
        DecodeCase{"Z", "Invalid input length: 1", false}, DecodeCase{"Zm9vZ", "Invalid input length: 5", false}));

TEST(Base64Decode, RoundTripsEveryTailLength) {
    std::string bytes;
    for (int n = 0; n < 40; ++n) {
        const auto encoded = base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
        const auto decoded = base64_decode_strict(encoded);
        ASSERT_TRUE(decoded.has_value()) << encoded << ": " << decoded.error();
        EXPECT_EQ(*decoded, bytes);
        bytes.push_back(static_cast<char>(n * 37 + 200));
    }
}

}  // namespace
}  // namespace kelmor
