/*
 * Checks verify_update_signature against signatures made by the real minisign tool. A suite-wide
 * fixture signs one 4,108-byte payload once. Each case decodes, edits or re-signs that signature
 * file, then hands it base64-encoded, with a public-key line, to the verifier. Well-formed
 * signatures that do not verify must all give the single kSignatureRefused text. Decode and parse
 * failures give a message that names the failing step.
 */
#include "update/update_signature.h"

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "tests/update/minisign_signing.h"

namespace kelmor {
namespace {

using testing::minisign_public_key_line;
using testing::minisign_sign;
using testing::SigningRequest;

// The verifier takes the whole signature file as base64 of its raw text.
std::string b64(std::string_view text) {
    return base64_encode(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// The default key is the committed update_test public-key line, read from disk on each call that
// omits it.
Result<void> verify(std::string_view data, std::string_view signature, std::string_view key = minisign_public_key_line()) {
    return verify_update_signature(std::as_bytes(std::span(data.data(), data.size())), signature, key);
}

// One launcher-like payload signed once by the real tool; the cases alter it.
class UpdateSignatureTest : public ::testing::Test {
protected:
    // Signing starts an external process, so it happens once for the whole suite. The heap strings
    // outlive every test and are freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        data_ = new std::string(std::string(4096, 'M') + "new launcher");
        signature_file_ = new std::string(minisign_sign(*data_));
    }
    static void TearDownTestSuite() {
        delete data_;
        delete signature_file_;
    }
    static std::string* data_;
    static std::string* signature_file_;
};
std::string* UpdateSignatureTest::data_ = nullptr;
std::string* UpdateSignatureTest::signature_file_ = nullptr;

// Splits on newlines and drops them. A trailing newline yields no empty last line, so joined
// rebuilds a newline-terminated file byte for byte.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return out;
}

TEST_F(UpdateSignatureTest, AcceptsTheToolsSignature) {
    const auto result = verify(*data_, b64(*signature_file_));
    EXPECT_TRUE(result.has_value()) << result.error();
}

// White space around the base64 value is trimmed, including Unicode white space given here as
// UTF-8 bytes.
TEST_F(UpdateSignatureTest, AcceptsWhiteSpaceAroundTheValue) {
    const auto result = verify(*data_, " \r\n\t\xE3\x80\x80" + b64(*signature_file_) + "\n \xC2\xA0");
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(UpdateSignatureTest, IgnoresAnEditedUntrustedComment) {
    auto lines = lines_of(*signature_file_);
    lines[0] = "untrusted comment: anything at all";
    const auto result = verify(*data_, b64(joined(lines)));
    EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(UpdateSignatureTest, RefusesWhatFailsVerification) {
    const std::string refused = kSignatureRefused;
    std::string changed = *data_;
    changed[100] ^= 1;
    auto edited = lines_of(*signature_file_);
    edited[2] += "x";
    struct Case {
        const char* name;
        std::string data;
        std::string signature;
        std::string key;
    };
    const Case cases[] = {
        {"one changed byte", changed, b64(*signature_file_), minisign_public_key_line()},
        {"edited trusted comment", *data_, b64(joined(edited)), minisign_public_key_line()},
        {"signed by another key", *data_, b64(minisign_sign(*data_, SigningRequest{.key = "other"})),
         minisign_public_key_line()},
        {"trusted key is another", *data_, b64(*signature_file_), minisign_public_key_line("other")},
        {"legacy signature", *data_, b64(minisign_sign(*data_, SigningRequest{.legacy = true})),
         minisign_public_key_line()},
    };
    for (const auto& c : cases) {
        const auto result = verify(c.data, c.signature, c.key);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), refused) << c.name;
    }
}

// The prefix names the step and the rest is the underlying message. A newline at offset 76 is
// invalid symbol 10. "untrusted comment: " is 19 bytes, so the 0xFF sits at index 19. A public-key
// file, empty text and a two-line file all fail parsing. Altering the first letter of a base64 key
// or signature line changes its algorithm tag.
TEST_F(UpdateSignatureTest, NamesTheStepThatCouldNotDecode) {
    const std::string encoded = b64(*signature_file_);
    std::string wrapped = encoded;
    wrapped.insert(76, "\n");
    std::string unpadded = b64(*signature_file_ + "x");  // one byte more leaves padding to cut
    while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
    const std::string public_key_file = testing::read_file(testing::minisign_key_file("update_test.pub"));
    auto bad_tag = lines_of(*signature_file_);
    bad_tag[1][0] = 'Q';  // "RU..." -> "QU...": the algorithm tag no longer reads "ED"
    struct Case {
        const char* name;
        std::string signature;
        std::string key;
        std::string error;
    };
    const Case cases[] = {
        {"wrapped base64", wrapped, minisign_public_key_line(), "서명 base64 디코드 실패: Invalid symbol 10, offset 76."},
        {"unpadded base64", unpadded, minisign_public_key_line(), "서명 base64 디코드 실패: Invalid padding"},
        {"not utf-8", b64("untrusted comment: \xFF\n"), minisign_public_key_line(),
         "서명 텍스트 디코드 실패: invalid utf-8 sequence of 1 bytes from index 19"},
        {"public-key file", b64(public_key_file), minisign_public_key_line(),
         "서명 파싱 실패: Invalid encoding in minisign data"},
        {"empty", "", minisign_public_key_line(), "서명 파싱 실패: Invalid encoding in minisign data"},
        {"two lines", b64(joined({lines_of(*signature_file_)[0], lines_of(*signature_file_)[1]})),
         minisign_public_key_line(), "서명 파싱 실패: Invalid encoding in minisign data"},
        {"unknown algorithm", b64(joined(bad_tag)), minisign_public_key_line(),
         "서명 파싱 실패: This signature algorithm is not supported by this implementation"},
        {"malformed key", encoded, "RWQ", "공개키 디코드 실패: Invalid encoding in minisign data"},
        {"key of another algorithm", encoded, "Q" + minisign_public_key_line().substr(1),
         "공개키 디코드 실패: This signature algorithm is not supported by this implementation"},
    };
    for (const auto& c : cases) {
        const auto result = verify(*data_, c.signature, c.key);
        ASSERT_FALSE(result.has_value()) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace kelmor
