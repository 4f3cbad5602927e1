/*
 * Pins down read_update_manifest: which documents it refuses, with the exact error text and the
 * line and column where reading stopped, and which ones it reads into an UpdateManifest. Two
 * parameterised fixtures drive the tables. One compares refusals against an error string, and the
 * other compares accepted text against a whole record. A manifest is either an object with named
 * fields or an array of exactly seven elements in field order. Later tests cover how refused
 * numbers are printed and the indexes manifest_key_index gives.
 */
#include "update/update_manifest.h"

#include <gtest/gtest.h>

namespace kelmor {
namespace {

// One refused document: the raw text given to the reader and the full error string expected back,
// position suffix included.
struct RefusedCase {
    std::string text;
    std::string error;
};

class ManifestRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

// The streamed version is only evaluated when the assertion fails, that is when the reader
// accepted the text, so result-> is valid there.
TEST_P(ManifestRefusedTest, GivesTheReaderTextWithItsPosition) {
    const auto result = read_update_manifest(GetParam().text);
    ASSERT_FALSE(result.has_value()) << "read version " << result->version;
    EXPECT_EQ(result.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ManifestRefusedTest,
    ::testing::Values(
        RefusedCase{"", "EOF while parsing a value at line 1 column 0"},
        RefusedCase{"  \n ", "EOF while parsing a value at line 2 column 1"},
        RefusedCase{"<html>404</html>", "expected value at line 1 column 1"},
        RefusedCase{"\xEF\xBB\xBF{\"version\":\"1\"}", "expected value at line 1 column 1"},
        RefusedCase{"\"1.4.0\"", "invalid type: string \"1.4.0\", expected struct UpdateManifest at line 1 column 7"},
        RefusedCase{"\"a\\\"b\\n\"", "invalid type: string \"a\\\"b\\n\", expected struct UpdateManifest at line 1 column 8"},
        RefusedCase{"null", "invalid type: null, expected struct UpdateManifest at line 1 column 4"},
        RefusedCase{"true", "invalid type: boolean `true`, expected struct UpdateManifest at line 1 column 4"},
        RefusedCase{" 5", "invalid type: integer `5`, expected struct UpdateManifest at line 1 column 2"},
        RefusedCase{"-7", "invalid type: integer `-7`, expected struct UpdateManifest at line 1 column 2"},
        RefusedCase{"1.4", "invalid type: floating point `1.4`, expected struct UpdateManifest at line 1 column 3"},
        RefusedCase{"nul", "EOF while parsing a value at line 1 column 3"},
        RefusedCase{"nulL", "expected ident at line 1 column 4"},
        RefusedCase{"{\"version\":\"1\"}{}", "trailing characters at line 1 column 16"},
        RefusedCase{"{\"version\":\"1\"} x", "trailing characters at line 1 column 17"}),
    [](const auto& info) { return "doc" + std::to_string(info.index); });

INSTANTIATE_TEST_SUITE_P(
    ObjectForm, ManifestRefusedTest,
    ::testing::Values(
        RefusedCase{"{}", "missing field `version` at line 1 column 2"},
        RefusedCase{"{\"Version\":\"1.4\"}", "missing field `version` at line 1 column 17"},
        RefusedCase{"{\"version\":\"1\",\"url\":null,\"url\":\"x\"}", "duplicate field `url` at line 1 column 31"},
        RefusedCase{"{\"version\":\"1\",\n \"version\" : \"2\"}", "duplicate field `version` at line 2 column 11"},
        RefusedCase{"{\"mac\":\"a\",\"mac\":\"b\",\"version\":\"1\"}", "duplicate field `mac` at line 1 column 16"},
        RefusedCase{"{\"version\":1.4}", "invalid type: floating point `1.4`, expected a string at line 1 column 14"},
        RefusedCase{"{\"version\":null}", "invalid type: null, expected a string at line 1 column 15"},
        RefusedCase{"{\"version\":\"1\",\"url\":5}", "invalid type: integer `5`, expected a string at line 1 column 22"},
        RefusedCase{"{\"version\":\"1\",\"url\":true}", "invalid type: boolean `true`, expected a string at line 1 column 25"},
        RefusedCase{"{\"version\":\"1\",\"url\":[1]}", "invalid type: sequence, expected a string at line 1 column 21"},
        RefusedCase{"{\"version\":\"1\",\"url\":{}}", "invalid type: map, expected a string at line 1 column 21"},
        RefusedCase{"{\"version\":\"1\",\"macSha256\":12}", "invalid type: integer `12`, expected a string at line 1 column 29"},
        RefusedCase{"{\"version\":\"1\",}", "trailing comma at line 1 column 16"},
        RefusedCase{"{\"version\":\"1\" \"url\":null}", "expected `,` or `}` at line 1 column 16"},
        RefusedCase{"{5:1}", "key must be a string at line 1 column 2"},
        RefusedCase{"{\"version\" \"1\"}", "expected `:` at line 1 column 12"},
        RefusedCase{"{\"version\":\"1\"", "EOF while parsing an object at line 1 column 14"},
        RefusedCase{"{\"version\":\"1\",", "EOF while parsing a value at line 1 column 15"},
        RefusedCase{"{\"version\":\"1", "EOF while parsing a string at line 1 column 13"},
        RefusedCase{"{\"version\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        RefusedCase{"{\"version\":\"\\x\"}", "invalid escape at line 1 column 14"},
        RefusedCase{"{\"version\":\"\\u12G4\"}", "invalid escape at line 1 column 18"},
        RefusedCase{"{\"version\":\"\\uDC00\"}", "lone leading surrogate in hex escape at line 1 column 18"},
        RefusedCase{"{\"version\":\"\\uD800\\u0041\"}", "lone leading surrogate in hex escape at line 1 column 24"},
        RefusedCase{"{\"version\":\"\\uD800x\"}", "unexpected end of hex escape at line 1 column 19"},
        RefusedCase{"{\"version\":01}", "invalid number at line 1 column 13"},
        RefusedCase{"{\"version\":1.}", "invalid number at line 1 column 14"},
        RefusedCase{"{\"version\":-}", "invalid number at line 1 column 13"},
        RefusedCase{"{\"version\":1e400}", "number out of range at line 1 column 16"},
        // Members of no field are checked for syntax while skipped.
        RefusedCase{"{\"x\":[1,2}", "expected `,` or `]` at line 1 column 10"},
        RefusedCase{"{\"x\":{\"a\" 1}}", "expected `:` at line 1 column 11"},
        RefusedCase{"{\"x\":[1,]}", "expected value at line 1 column 9"},
        RefusedCase{"{\"x\":[[[", "EOF while parsing a list at line 1 column 8"},
        RefusedCase{"{\"x\":01}", "invalid number at line 1 column 7"},
        RefusedCase{"{\"x\":\"\\q\"}", "invalid escape at line 1 column 8"}),
    [](const auto& info) { return "object" + std::to_string(info.index); });

// Array form, in the order version, url, sha256, signature, mac, macSha256, macSignature. A short
// list is refused by its length when it closes, so [] reports length 0 at column 2. An eighth
// element counts as trailing characters at its first character, column 36. Element 0 must be a
// string, while later ones may be null.
INSTANTIATE_TEST_SUITE_P(
    ArrayForm, ManifestRefusedTest,
    ::testing::Values(
        RefusedCase{"[]", "invalid length 0, expected struct UpdateManifest with 7 elements at line 1 column 2"},
        RefusedCase{"[\"1.4\"]", "invalid length 1, expected struct UpdateManifest with 7 elements at line 1 column 7"},
        RefusedCase{"[\"1\",null,null,null,null,null,null,null]", "trailing characters at line 1 column 36"},
        RefusedCase{"[\"1\",null,null,null,null,null,null,]", "trailing comma at line 1 column 36"},
        RefusedCase{"[\"1\",null,]", "trailing comma at line 1 column 11"},
        RefusedCase{"[\"1\" null]", "expected `,` or `]` at line 1 column 6"},
        RefusedCase{"[\"1\",", "EOF while parsing a value at line 1 column 5"},
        RefusedCase{"[\"1\"", "EOF while parsing a list at line 1 column 4"},
        RefusedCase{"[null]", "invalid type: null, expected a string at line 1 column 5"},
        RefusedCase{"[\"1\",2]", "invalid type: integer `2`, expected a string at line 1 column 6"}),
    [](const auto& info) { return "array" + std::to_string(info.index); });

// EXPECT_EQ compares the whole record, so a field left out of the initializer must come back in
// its default state. That state is not an empty string: .signature = "" is expected only where the
// text gives "".
struct ReadCase {
    std::string text;
    UpdateManifest expected;
};

class ManifestReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ManifestReadTest, ReadsTheRecord) {
    const auto result = read_update_manifest(GetParam().text);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, GetParam().expected);
}

// Accepted: an empty version, and white space kept inside the string but allowed around the
// document. Also all seven fields, null for an optional field, an escaped key, and a surrogate
// pair decoded to four UTF-8 bytes. Unknown members of any shape are skipped, even a number out of
// range or a Version holding an integer. Finally, the array form with nulls for absent fields.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestReadTest,
    ::testing::Values(
        ReadCase{"{\"version\":\"1.4.0\"}", {.version = "1.4.0"}},
        ReadCase{"{\"version\":\"\"}", {.version = ""}},
        ReadCase{" {\"version\":\" v1.4 \"} \r\n\t ", {.version = " v1.4 "}},
        ReadCase{"{\"version\":\"2\",\"url\":\"https://h/x.exe\",\"sha256\":\"sha256:AB\",\"signature\":\"c2ln\","
                 "\"mac\":\"m\",\"macSha256\":\"ms\",\"macSignature\":\"mg\"}",
                 {"2", "https://h/x.exe", "sha256:AB", "c2ln", "m", "ms", "mg"}},
        ReadCase{"{\"url\":null,\"version\":\"1\",\"signature\":\"\"}", {.version = "1", .signature = ""}},
        ReadCase{"{\"\\u0076ersion\":\"1\"}", {.version = "1"}},
        ReadCase{"{\"version\":\"\\ud55c\\uD83D\\uDE00\\t\\/\"}", {.version = "\xED\x95\x9C\xF0\x9F\x98\x80\t/"}},
        ReadCase{"{\"version\":\"1\",\"notes\":{\"a\":[1,-2.5e3,true,null,{\"b\":\"\\u0000\"}],\"c\":[]},\"n\":-0}",
                 {.version = "1"}},
        ReadCase{"{\"Version\":5,\"version\":\"1\",\"x\":1e400}", {.version = "1"}},
        ReadCase{"{\"version\":\"\xEF\xBF\xBD\"}", {.version = "\xEF\xBF\xBD"}},
        ReadCase{"[\"1.4\",null,null,null,null,null,null]", {.version = "1.4"}},
        ReadCase{"[\"1.4\",\"u\",\"s\",\"g\",null,\"ms\",null]",
                 {.version = "1.4", .url = "u", .sha256 = "s", .signature = "g", .mac_sha256 = "ms"}}));

// 100,000 nested brackets as the value of an unknown member. A reader that recursed once per level
// could run out of stack here, and version must still be read after the skipped member.
TEST(ManifestReader, SkipsDeeplyNestedUnknownMembersWithoutRecursion) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const auto result = read_update_manifest("{\"x\":" + deep + ",\"version\":\"1\"}");
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->version, "1");
}

struct FloatCase {
    std::string number;
    std::string shown;
};

class ManifestFloatTextTest : public ::testing::TestWithParam<FloatCase> {};

// The column is 11 plus the number's length, because the opening brace, "version" and the colon
// take 11 characters and the position falls just after the number: 1.4 gives column 14.
TEST_P(ManifestFloatTextTest, ShowsTheNumberAsTheShortestRoundTrip) {
    const auto result = read_update_manifest("{\"version\":" + GetParam().number + "}");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "invalid type: " + GetParam().shown + ", expected a string at line 1 column " +
                                  std::to_string(11 + GetParam().number.size()));
}

// Integers that fit are shown as integers, from -9223372036854775808 up to 18446744073709551615.
// One past that maximum becomes a double, shown as 1.8446744073709552e19. Other floats use the
// shortest round-trip text with .0 on whole values, so 100e0 shows 100.0 and 123.456e5 shows
// 12345600.0. 0 is an integer but -0 is a float, shown as -0.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestFloatTextTest,
    ::testing::Values(FloatCase{"1.4", "floating point `1.4`"}, FloatCase{"1.0", "floating point `1.0`"},
                      FloatCase{"100e0", "floating point `100.0`"}, FloatCase{"1e21", "floating point `1e21`"},
                      FloatCase{"1.5e-7", "floating point `1.5e-7`"}, FloatCase{"0.001", "floating point `0.001`"},
                      FloatCase{"-0", "floating point `-0.0`"}, FloatCase{"0", "integer `0`"},
                      FloatCase{"18446744073709551615", "integer `18446744073709551615`"},
                      FloatCase{"18446744073709551616", "floating point `1.8446744073709552e19`"},
                      FloatCase{"-9223372036854775808", "integer `-9223372036854775808`"},
                      FloatCase{"123.456e5", "floating point `12345600.0`"}));

// Each of the seven field names maps to its array position. Anything else maps to 7, one past the
// last field: other casing, a trailing space, or the empty string.
TEST(ManifestKeyIndex, NumbersTheFieldsExactly) {
    const std::pair<const char*, int> cases[] = {{"version", 0}, {"url", 1},          {"sha256", 2},
                                                 {"signature", 3}, {"mac", 4},        {"macSha256", 5},
                                                 {"macSignature", 6}, {"Version", 7}, {"macsha256", 7},
                                                 {"version ", 7}, {"", 7}};
    for (const auto& [key, index] : cases) EXPECT_EQ(manifest_key_index(key), index) << key;
}

}  // namespace
}  // namespace kelmor
