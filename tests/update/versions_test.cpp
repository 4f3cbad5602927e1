/*
 * Tests parse_version, is_newer_version and manifest_asset with worked examples. Parsing trims
 * Unicode white space and then any lowercase v's, and splits on dots, - and +. A part without an
 * ASCII number, or one past 64 bits, reads as 0. Versions compare part by part, with missing parts
 * as 0, so only a larger part makes a version newer.
 */
#include "update/versions.h"

#include <gtest/gtest.h>

namespace kelmor {
namespace {

struct ParseCase {
    std::string text;
    std::vector<std::uint64_t> parts;
};

class ParseVersionTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTest, GivesThePartList) { EXPECT_EQ(parse_version(GetParam().text), GetParam().parts); }

// Trimming comes before v is stripped, so "v 1.2" leaves " 1", which reads 0. An uppercase V is
// kept and also makes its part 0. Empty text still gives one part.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, ParseVersionTest,
    ::testing::Values(ParseCase{"1.3.7", {1, 3, 7}}, ParseCase{" v1.4.0 ", {1, 4, 0}}, ParseCase{"vv2", {2}},
                      ParseCase{"V1.4.0", {0, 4, 0}}, ParseCase{"1.4.0-beta", {1, 4, 0, 0}},
                      ParseCase{"1.4.0-rc.2", {1, 4, 0, 0, 2}}, ParseCase{"1.4.0+build.7", {1, 4, 0, 0, 7}},
                      ParseCase{"007.1", {7, 1}}, ParseCase{"1..2", {1, 0, 2}}, ParseCase{"1.", {1, 0}},
                      ParseCase{"1. 2", {1, 0}}, ParseCase{"v 1.2", {0, 2}}, ParseCase{"", {0}},
                      ParseCase{"18446744073709551615", {18446744073709551615ull}},
                      ParseCase{"18446744073709551616", {0}},
                      ParseCase{"\xE3\x80\x80" "2.0\xC2\xA0", {2, 0}},  // Unicode white space around
                      ParseCase{".1", {0, 1}}, ParseCase{"+1", {0, 1}}, ParseCase{"1.\xD9\xA3", {1, 0}},  // Arabic digit
                      ParseCase{"-", {0, 0}}));

struct NewerCase {
    std::string a;
    std::string b;
    bool newer;
};

class IsNewerVersionTest : public ::testing::TestWithParam<NewerCase> {};

TEST_P(IsNewerVersionTest, ComparesPartByPart) {
    EXPECT_EQ(is_newer_version(GetParam().a, GetParam().b), GetParam().newer) << GetParam().a << " vs " << GetParam().b;
}

// "1.4.0-rc.2" parses to 1,4,0,0,2, which beats 1,4,0. "1.3.7-beta" adds only a 0 and compares
// equal, so it is not newer.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsNewerVersionTest,
    ::testing::Values(NewerCase{"1.3.8", "1.3.7", true}, NewerCase{"1.4", "1.3.7", true}, NewerCase{"2", "1.3.7", true},
                      NewerCase{"1.3.7", "1.3.7", false}, NewerCase{"1.3.7.0", "1.3.7", false},
                      NewerCase{"1.3.7-beta", "1.3.7", false}, NewerCase{"1.3.6", "1.3.7", false},
                      NewerCase{"1.4", "1.4.0", false}, NewerCase{"1.4.0", "1.4", false},
                      NewerCase{"1.4.0-rc.2", "1.4.0", true}, NewerCase{"1.4.0-1", "1.4.0", true},
                      NewerCase{"1.3.10", "1.3.9", true}, NewerCase{"1.3.9", "1.3.10", false},
                      NewerCase{"1.03.7", "1.3.7", false}, NewerCase{"v1.4.0", "1.3.7", true},
                      NewerCase{"V1.4.0", "1.3.7", false}, NewerCase{"", "1.3.7", false}, NewerCase{" ", "0", false},
                      NewerCase{"1.3.7.1", "1.3.7", true},
                      NewerCase{"18446744073709551615", "18446744073709551614", true},  // unsigned comparison
                      NewerCase{"1.3.7", "", true}));

// All three Windows fields must be set, and empty strings count as set. Leaving any one unset
// fails, and the mac fields alone do not make an asset.
TEST(ManifestAsset, NeedsAllThreeWindowsFields) {
    UpdateManifest full{.version = "2", .url = "u", .sha256 = "s", .signature = "g"};
    const auto asset = manifest_asset(full);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->url, "u");
    EXPECT_EQ(asset->sha256, "s");
    EXPECT_EQ(asset->signature, "g");

    EXPECT_TRUE(manifest_asset({.version = "2", .url = "", .sha256 = "", .signature = ""}).has_value());
    EXPECT_FALSE(manifest_asset({.version = "2", .url = "u", .sha256 = "s"}).has_value());
    EXPECT_FALSE(manifest_asset({.version = "2", .url = "u", .signature = "g"}).has_value());
    EXPECT_FALSE(manifest_asset({.version = "2", .sha256 = "s", .signature = "g"}).has_value());
    EXPECT_FALSE(manifest_asset({.version = "2", .mac = "u", .mac_sha256 = "s", .mac_signature = "g"}).has_value());
}

}  // namespace
}  // namespace kelmor
