#include "platform/base64.h"

#include <gtest/gtest.h>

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

std::span<const unsigned char> bytes_of(const std::string& text) {
    return std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// The RFC 4648 vectors: every tail length, padded in the standard form and bare in base64url,
// whose two symbols replace + and /.
TEST(Base64Encode, GivesTheRfcVectorsInBothAlphabets) {
    const struct {
        std::string bytes, standard, url;
    } cases[] = {{"", "", ""},
                 {"f", "Zg==", "Zg"},
                 {"fo", "Zm8=", "Zm8"},
                 {"foo", "Zm9v", "Zm9v"},
                 {"foob", "Zm9vYg==", "Zm9vYg"},
                 {"fooba", "Zm9vYmE=", "Zm9vYmE"},
                 {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
                 {"\xFB\xFF\xBF", "+/+/", "-_-_"},
                 {std::string("\0\0", 2), "AAA=", "AAA"}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(bytes_of(c.bytes)), c.standard) << c.standard;
        EXPECT_EQ(base64url_encode_unpadded(bytes_of(c.bytes)), c.url) << c.standard;
    }
}

// A long input stays one line, pads only at its very end and decodes back, also across the
// pieces the encoder works in.
TEST(Base64Encode, KeepsALongInputOnOneLine) {
    std::string bytes(3 * (std::size_t{1} << 20) * 2 + 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + i / 7);
    const std::string encoded = base64_encode(bytes_of(bytes));
    EXPECT_EQ(encoded.size(), (bytes.size() + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(encoded.find('='), encoded.size() - 1);
    const auto decoded = base64_decode_strict(encoded);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_TRUE(*decoded == bytes);
}

}  // namespace
}  // namespace kelmor
