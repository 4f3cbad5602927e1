/*
 * Checks the minisign signature reader and verifier against text made by the test signing helper.
 * Each good case parses a signature, decodes the helper's public key line, compares their key ids
 * and verifies the payload bytes. Other cases cover prehashed and legacy signatures, CRLF line
 * ends, malformed signature files and key decoding, each refusal coming back as a named error
 * constant.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include "tests/update/minisign_signing.h"

namespace kelmor {
namespace {

using testing::minisign_public_key_line;
using testing::minisign_sign;
using testing::SigningRequest;

// Views the string's characters as bytes without copying, so the span is valid only while s lives.
std::span<const std::byte> bytes_of(const std::string& s) { return std::as_bytes(std::span(s.data(), s.size())); }

TEST(Minisign, ReadsWhatTheToolWrites) {
    const std::string data = "payload";
    const auto text = minisign_sign(data, {.trusted_comment = "timestamp:1\tfile:x"});
    const auto signature = parse_minisign_signature(text);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    // Without .legacy the helper's signature parses as prehashed, unlike the legacy case further
    // down.
    EXPECT_TRUE(signature->prehashed);
    EXPECT_EQ(signature->trusted_comment, "timestamp:1\tfile:x");
    const auto key = decode_minisign_public_key(minisign_public_key_line());
    ASSERT_TRUE(key.has_value()) << key.error();
    EXPECT_EQ(signature->key_id, key->key_id);
    // The last argument refuses legacy signatures; a prehashed one verifies regardless.
    EXPECT_TRUE(minisign_verify(*key, *signature, bytes_of(data), false));
}

TEST(Minisign, AcceptsCarriageReturnLineEnds) {
    const std::string data = "payload";
    std::string text = minisign_sign(data);
    std::string crlf;
    // Inserts a carriage return before each feed, so "a\nb\n" becomes "a\r\nb\r\n".
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const auto signature = parse_minisign_signature(crlf);
    ASSERT_TRUE(signature.has_value()) << signature.error();
    EXPECT_TRUE(minisign_verify(*decode_minisign_public_key(minisign_public_key_line()), *signature, bytes_of(data), false));
}

TEST(Minisign, LegacySignaturesOnlyWhenAllowed) {
    const std::string data = "payload";
    const auto signature = parse_minisign_signature(minisign_sign(data, {.legacy = true}));
    ASSERT_TRUE(signature.has_value()) << signature.error();
    EXPECT_FALSE(signature->prehashed);
    const auto key = *decode_minisign_public_key(minisign_public_key_line());
    // A legacy signature passes only when the last argument allows it, and even then a changed
    // payload fails.
    EXPECT_FALSE(minisign_verify(key, *signature, bytes_of(data), false));
    EXPECT_TRUE(minisign_verify(key, *signature, bytes_of(data), true));
    EXPECT_FALSE(minisign_verify(key, *signature, bytes_of(data + "x"), true));
}

TEST(Minisign, RefusesMalformedFiles) {
    const auto good = minisign_sign("payload");
    // The feeds split off the untrusted comment, signature line, trusted comment line and global
    // signature, so each case below can drop or replace one line.
    const auto first_feed = good.find('\n');
    const auto second_feed = good.find('\n', first_feed + 1);
    const auto third_feed = good.find('\n', second_feed + 1);
    const std::string comment_line = good.substr(second_feed + 1, third_feed - second_feed - 1);
    struct Case {
        const char* name;
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"nothing", "", kMinisignInvalidEncoding},
        {"comment only", good.substr(0, first_feed + 1), kMinisignInvalidEncoding},
        {"short signature line", good.substr(0, first_feed + 1) + "RUQ=\n" + good.substr(second_feed + 1),
         kMinisignInvalidEncoding},
        {"no global signature", good.substr(0, third_feed + 1), kMinisignInvalidEncoding},
        {"trusted comment without its prefix",
         good.substr(0, second_feed + 1) + "trusted: x" + good.substr(third_feed), kMinisignInvalidEncoding},
        {"signature line not base64", good.substr(0, first_feed + 1) + "%%%%\n" + good.substr(second_feed + 1),
         kMinisignInvalidEncoding},
    };
    for (const auto& c : cases) {
        const auto result = parse_minisign_signature(c.text);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
    // Confirms the third line really is the trusted comment, so the cases above cut the lines they
    // claim to.
    EXPECT_TRUE(comment_line.starts_with("trusted comment: "));
}

TEST(Minisign, DecodesOnlyEd25519PublicKeys) {
    // Leading spaces and a trailing feed around the key line are accepted.
    EXPECT_TRUE(decode_minisign_public_key(" " + minisign_public_key_line() + "\n").has_value());
    EXPECT_EQ(decode_minisign_public_key("").error(), kMinisignInvalidEncoding);
    EXPECT_EQ(decode_minisign_public_key(minisign_public_key_line().substr(4)).error(), kMinisignInvalidEncoding);
    // Changing the first character alters the algorithm bytes while the base64 stays valid, so the
    // error is the algorithm one.
    EXPECT_EQ(decode_minisign_public_key("Q" + minisign_public_key_line().substr(1)).error(),
              kMinisignUnsupportedAlgorithm);
}

}  // namespace
}  // namespace kelmor
