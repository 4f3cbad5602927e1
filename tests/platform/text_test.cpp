/*
 * Checks the text helpers against fixed tables: the strict UTF-8 check must name the first bad
 * sequence with its length and start index, the lossy conversion puts one replacement where each
 * bad sequence was, trimming strips Unicode white space only at the two ends, lowering changes
 * ASCII capitals only, and hex digits are read in both cases. The parameterised suites run each
 * case struct as a test of its own, so one failing case does not hide the others.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace kelmor {
namespace {

struct Utf8Case {
    std::string bytes;
    // The expected text of describe_utf8_error for the first error in bytes.
    std::string message;  // empty: valid
};

class StrictUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(StrictUtf8Test, NamesTheFirstBadSequence) {
    const auto& c = GetParam();
    const auto error = find_utf8_error(c.bytes);
    if (c.message.empty()) {
        // gtest builds the streamed message only when the expectation fails, that is when error
        // holds a value, so the dereference is reached only then.
        EXPECT_FALSE(error.has_value()) << describe_utf8_error(*error);
    } else {
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(describe_utf8_error(*error), c.message);
    }
}

// The count in each message is how many bytes the bad sequence spans, as the expected texts show:
// a lone bad byte counts 1, and a lead byte followed by continuations that then break counts those
// bytes. A sequence cut off by the end of the input gets the separate "incomplete" message.
INSTANTIATE_TEST_SUITE_P(
    Cases, StrictUtf8Test,
    ::testing::Values(Utf8Case{"", ""}, Utf8Case{"plain", ""}, Utf8Case{"\xED\x95\x9C\xEA\xB8\x80", ""},
                      Utf8Case{"\xF0\x9F\x98\x80", ""},
                      Utf8Case{"ab\xFF", "invalid utf-8 sequence of 1 bytes from index 2"},
                      Utf8Case{"\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"\xC0\xAF", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
                      Utf8Case{"\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
                      Utf8Case{"\xE2\x82x", "invalid utf-8 sequence of 2 bytes from index 0"},
                      Utf8Case{"\xF0\x9F\x98x", "invalid utf-8 sequence of 3 bytes from index 0"},
                      Utf8Case{"\xF4\x90\x80\x80", "invalid utf-8 sequence of 1 bytes from index 0"},
                      Utf8Case{"abc\xE2\x82", "incomplete utf-8 byte sequence from index 3"},
                      Utf8Case{"\xF0", "incomplete utf-8 byte sequence from index 0"}));

TEST(LossyUtf8, ReplacesEachBadSequenceOnce) {
    // The same three-byte replacement stands wherever a bad sequence was, and good bytes around it
    // are kept.
    EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    // Two bytes that the strict check reports as one 2-byte sequence give one replacement, not
    // two.
    EXPECT_EQ(lossy_utf8("\xE2\x82x"), "\xEF\xBF\xBDx");
    // A sequence cut off at the end also becomes a single replacement.
    EXPECT_EQ(lossy_utf8("ok\xF0\x9F"), "ok\xEF\xBF\xBD");
    EXPECT_EQ(lossy_utf8("\xEF\xBB\xBF{}"), "\xEF\xBB\xBF{}");  // a byte-order mark is valid text and stays
}

struct TrimCase {
    std::string text;
    std::string trimmed;
};

class WhiteSpaceTrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(WhiteSpaceTrimTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim_unicode_white_space(GetParam().text), GetParam().trimmed);
}

// The last case shows trimming stops at the first byte that does not decode, so the spaces beyond
// it stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteSpaceTrimTest,
    ::testing::Values(TrimCase{"", ""}, TrimCase{" \t\n\r\v\f", ""}, TrimCase{" a b ", "a b"},
                      TrimCase{"\xC2\x85x\xC2\xA0", "x"},                  // U+0085, U+00A0
                      TrimCase{"\xE3\x80\x80x\xE2\x80\xAF", "x"},          // U+3000, U+202F
                      TrimCase{"\xE1\x9A\x80x\xE2\x80\xA8\xE2\x80\xA9", "x"},  // U+1680, U+2028, U+2029
                      TrimCase{"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // U+200B is not white space
                      TrimCase{"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},          // nor is the byte-order mark
                      TrimCase{"\xFF x \xFF", "\xFF x \xFF"}));            // bytes that do not decode end it

// Only A to Z change: the bytes beside them in ASCII and every byte of a multi-byte character
// stay as they are.
TEST(AsciiLowercase, ChangesOnlyTheAsciiCapitals) {
    // "@[`{" are the bytes next to A-Z and a-z in ASCII, so an off-by-one range would change them.
    const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                         {"Accept-Language", "accept-language"},
                                                         {"AZaz09", "azaz09"},
                                                         {"@[`{", "@[`{"},
                                                         {"\xC3\x89T\xC3\xA9", "\xC3\x89t\xC3\xA9"},
                                                         {"\xC4\xB0I", "\xC4\xB0i"}};
    for (const auto& [text, lowered] : cases) EXPECT_EQ(ascii_lowercase(text), lowered) << text;
}

TEST(HexDigitValue, TakesBothCasesAndNothingBeside) {
    // Each -1 neighbour sits just outside a digit range ('/' and ':' around 0-9, '@' and 'G'
    // around A-F, '`' and 'g' around a-f); 0xB0 is a byte above 0x7F.
    const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},   {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                          {'/', -1}, {':', -1},  {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1},
                                          {' ', -1}, {'\0', -1}, {static_cast<char>(0xB0), -1}};
    // The cast makes a failure print the number, since several of these chars do not print.
    for (const auto& [c, value] : cases) EXPECT_EQ(hex_digit_value(c), value) << static_cast<int>(c);
}

}  // namespace
}  // namespace kelmor
