/*
 * Checks download_update and check_update_download: the size floor before the digest check, a 404
 * page failing on its size, transport failures keeping the HTTP client's text, the download bound
 * on an announced length and on an endless chunked body over plain and TLS, and the forms of the
 * manifest's digest that are accepted. The fixture's host serves put files; the bound tests use a
 * StreamingHost and read its outcome to see how far the client read before giving up.
 */
#include <gtest/gtest.h>

#include "tests/support/streaming_host.h"
#include "tests/update/update_host_fixture.h"
#include "update/update_download.h"

namespace kelmor {
namespace {

using testing::launcher_bytes;
using testing::ok_head;
using testing::StreamedAnswer;
using testing::StreamingHost;
using testing::Transport;
using testing::UpdateHostTest;

class DownloadUpdateTest : public UpdateHostTest {
protected:
    // Fetches a file the fixture published under /launcher/, trusting the fixture's extra CA file.
    Result<std::string> download(const std::string& file, const std::string& digest) {
        return download_update(host_->origin() + "/launcher/" + file, digest, app_->config.extra_ca_file);
    }
};

// A 999,999-byte file with its own correct digest is still refused as too small, while 1,000,000
// bytes pass, so the floor is 1,000,000 bytes inclusive and is checked before the digest.
TEST_F(DownloadUpdateTest, SizeFloorComesBeforeTheDigest) {
    const auto small = launcher_bytes(999'999);
    put_file("launcher/small.exe", small);
    auto result = download("small.exe", to_hex(sha256(small)));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kUpdateTooSmall);

    const auto exact = launcher_bytes(1'000'000);
    put_file("launcher/exact.exe", exact);
    result = download("exact.exe", to_hex(sha256(exact)));
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, exact);

    // Same size, wrong digest: now the digest check is what refuses it.
    result = download("exact.exe", std::string(64, '0'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kUpdateDigestMismatch);
}

TEST_F(DownloadUpdateTest, NotFoundPageFailsOnItsSize) {
    const auto result = download("missing.exe", std::string(64, '0'));
    ASSERT_FALSE(result.has_value());
    // The 404 page is below the size floor, so it fails as too small rather than on its status.
    EXPECT_EQ(result.error(), kUpdateTooSmall);
    const auto requests = host_->requests_once(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/launcher/missing.exe");
}

TEST_F(DownloadUpdateTest, TransportFailureGivesTheClientsText) {
    const std::string url = host_->origin() + "/launcher/x.exe";
    host_.reset();
    // An empty digest and CA file are enough, since nothing answers and the request fails first.
    const auto result = download_update(url, "", "");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "error sending request for url (" + url + ")");
}

Result<std::string> download_from(const StreamingHost& host, const std::string& digest) {
    return download_update(host.url("/launcher/kelmor-launcher.exe"), digest, host.ca_file());
}

std::string length_head(std::size_t length) { return ok_head("Content-Length: " + std::to_string(length) + "\r\n"); }

TEST(DownloadBound, ALauncherOfTheBoundsSizeIsTakenAndOneByteMoreIsRefusedWithTheHead) {
    {
        std::string at_bound = launcher_bytes(update_download_limit);
        const std::string digest = to_hex(sha256(at_bound));
        StreamingHost host(Transport::plain, {length_head(update_download_limit), StreamedAnswer::Body::given, std::move(at_bound)});
        const auto result = download_from(host, digest);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->size(), update_download_limit);
        EXPECT_EQ(to_hex(sha256(*result)), digest);
    }
    {
        // The head announces one byte over the bound and the host then sends nothing, so only a
        // client deciding from the head can finish before the host's 60-second guard.
        StreamingHost host(Transport::plain, {length_head(update_download_limit + 1), StreamedAnswer::Body::withheld});
        const auto result = download_from(host, std::string(64, '0'));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "error decoding response body");
        const auto outcome = host.outcomes().at(0);
        EXPECT_TRUE(outcome.client_left) << "the launcher waited for the body";
        // Zero body bytes together with client_left shows the refusal came from the announced
        // length alone.
        EXPECT_EQ(outcome.body_bytes_sent, 0u);
    }
}

class DownloadWithoutEndTest : public ::testing::TestWithParam<Transport> {};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, DownloadWithoutEndTest, ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& info) { return info.param == Transport::tls ? "Tls" : "Plain"; });

TEST_P(DownloadWithoutEndTest, ADownloadWithoutEndIsRefusedOnceItPassesTheBoundNotAtTheTimeOut) {
    // The host's guard sits 128 MiB past the bound, four times the in-flight allowance, so a
    // client that stops at its bound leaves well before the guard.
    StreamingHost host(GetParam(), {ok_head("Transfer-Encoding: chunked\r\n"), StreamedAnswer::Body::endless, "", true,
                                    update_download_limit + 4 * testing::kInFlightBound});
    const auto result = download_from(host, std::string(64, '0'));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "error decoding response body");
    const auto outcome = host.outcomes().at(0);
    EXPECT_TRUE(outcome.client_left) << "the download was read to the host's guard";
    // At least the bound was sent, and at most the bound plus buffered bytes, so the client read
    // up to its limit and then stopped.
    EXPECT_GE(outcome.body_bytes_sent, update_download_limit);
    EXPECT_LT(outcome.body_bytes_sent, update_download_limit + testing::kInFlightBound);
}

struct DigestCase {
    const char* name;
    // Turns the true hex digest into the form the manifest would carry.
    std::string (*form)(const std::string& hex);
    bool accepted;
};

std::string upper(std::string s) {
    // The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

class DigestFormTest : public ::testing::TestWithParam<DigestCase> {};

TEST_P(DigestFormTest, NormalisesTheManifestsDigest) {
    const auto bytes = launcher_bytes(1'000'000);
    const std::string hex = to_hex(sha256(bytes));
    // Checks bytes directly, without a host; the data is 1,000,000 bytes so the size floor passes
    // and only the digest's form decides.
    const auto result = check_update_download(bytes, GetParam().form(hex));
    EXPECT_EQ(result.has_value(), GetParam().accepted) << GetParam().name;
    // The error text is checked only for refused forms that did fail; an accepted result for one
    // of them already fails the check above.
    if (!GetParam().accepted && !result) {
        EXPECT_EQ(result.error(), kUpdateDigestMismatch);
    }
}

// The expected results accept upper-case digits, surrounding white space and a lower-case
// "sha256:" prefix even when repeated, but refuse a capitalised prefix, a blank after the prefix,
// an empty string and a length off by one digit.
INSTANTIATE_TEST_SUITE_P(
    Forms, DigestFormTest,
    ::testing::Values(DigestCase{"plain", [](const std::string& h) { return h; }, true},
                      DigestCase{"upper case", [](const std::string& h) { return upper(h); }, true},
                      DigestCase{"prefix", [](const std::string& h) { return "sha256:" + h; }, true},
                      DigestCase{"prefix twice", [](const std::string& h) { return "sha256:sha256:" + h; }, true},
                      DigestCase{"white space around", [](const std::string& h) { return " \t\xE3\x80\x80" + h + "\n"; }, true},
                      DigestCase{"prefix, upper digits", [](const std::string& h) { return "sha256:" + upper(h); }, true},
                      DigestCase{"prefix in capitals", [](const std::string& h) { return "SHA256:" + h; }, false},
                      DigestCase{"blank after prefix", [](const std::string& h) { return "sha256: " + h; }, false},
                      DigestCase{"empty", [](const std::string&) { return std::string(); }, false},
                      DigestCase{"one digit short", [](const std::string& h) { return h.substr(1); }, false},
                      DigestCase{"one digit more", [](const std::string& h) { return h + "0"; }, false}),
    [](const auto& info) {
        std::string name = info.param.name;
        // Test names may hold only letters, digits and underscores, so "one digit short" becomes
        // "one_digit_short".
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

}  // namespace
}  // namespace kelmor
