/*
 * Exercises the update check against test hosts: the manifest request's cache-busting query and
 * headers, which manifest versions and asset fields make check_update offer an update, how parse
 * and transport failures come back as text, TLS trust through the extra CA file, replacement of
 * invalid UTF-8, and the manifest body's size bound. UpdateHostTest supplies a file host and the
 * app configuration; ManifestBoundTest instead points the settings at a StreamingHost, once over
 * plain HTTP and once over TLS, to script bodies no ordinary host would send.
 */
#include <gtest/gtest.h>

#include "tests/support/streaming_host.h"
#include "tests/update/update_host_fixture.h"
#include "update/update_commands.h"

namespace kelmor {
namespace {

using testing::ok_head;
using testing::StreamedAnswer;
using testing::StreamingHost;
using testing::Transport;
using testing::UpdateHostTest;

// 1700000000 seconds after the epoch, which appears verbatim as the t= query value in the expected
// targets and error texts.
const auto kFixedClock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); };

TEST_F(UpdateHostTest, ManifestRequestIsFreshAndUncached) {
    put_manifest({{"version", "1.3.7"}});
    ASSERT_TRUE(fetch_manifest(app_->config, manifest_request_timeout, kFixedClock).has_value());
    // Half past minus one second before the epoch; the expected query is t=0, so the stamp is cut
    // toward zero rather than rounded down to -2.
    const auto before_epoch = [] { return std::chrono::system_clock::time_point(std::chrono::milliseconds(-1500)); };
    ASSERT_TRUE(fetch_manifest(app_->config, manifest_request_timeout, before_epoch).has_value());
    auto requests = host_->requests_once(2);
    ASSERT_EQ(requests.size(), 2u);
    // The host records a request after answering it, so the two may be recorded in either order.
    if (requests[0].target.ends_with("t=0")) std::swap(requests[0], requests[1]);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/launcher/portable-latest.json?t=1700000000");
    EXPECT_EQ(requests[1].target, "/launcher/portable-latest.json?t=0");
    auto header = [&](const char* name) {
        const auto it = requests[0].headers.find(name);
        return it == requests[0].headers.end() ? std::string("<none>") : it->second;
    };
    EXPECT_EQ(header("Cache-Control"), "no-cache");
    EXPECT_EQ(header("Pragma"), "no-cache");
}

struct CheckCase {
    Json manifest;
    // The version check_update should offer, or nullopt when it should offer none.
    std::optional<std::string> answer;
};

class CheckUpdateTest : public UpdateHostTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckUpdateTest, AnswersANewerCompleteVersion) {
    put_manifest(GetParam().manifest);
    const auto result = check_update(*app_);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, GetParam().answer) << GetParam().manifest.dump();
}

// A manifest carrying every field the Windows asset needs, so only the version decides the answer.
Json with_asset(const std::string& version) {
    return {{"version", version}, {"url", "https://h/l.exe"}, {"sha256", "00"}, {"signature", "c2ln"}};
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CheckUpdateTest,
    ::testing::Values(CheckCase{with_asset("1.3.8"), "1.3.8"}, CheckCase{with_asset("1.4"), "1.4"},
                      CheckCase{with_asset("2"), "2"}, CheckCase{with_asset("v1.4.0"), "v1.4.0"},
                      CheckCase{with_asset(" 1.4.0"), " 1.4.0"}, CheckCase{with_asset("1.3.7.1"), "1.3.7.1"},
                      CheckCase{with_asset("1.3.7-rc.2"), "1.3.7-rc.2"}, CheckCase{with_asset("1.3.7"), std::nullopt},
                      CheckCase{with_asset("1.3.7.0"), std::nullopt}, CheckCase{with_asset("1.3.7-beta"), std::nullopt},
                      CheckCase{with_asset("1.3.6"), std::nullopt}, CheckCase{with_asset("V1.4.0"), std::nullopt},
                      CheckCase{with_asset(""), std::nullopt}, CheckCase{with_asset("  "), std::nullopt}));

// Without a signature, with a null one, or with only the mac fields, nothing is offered; empty
// strings in url, sha256 and signature still give "1.4", so presence is what these cases check,
// not content.
INSTANTIATE_TEST_SUITE_P(
    Assets, CheckUpdateTest,
    ::testing::Values(
        CheckCase{{{"version", "1.4"}, {"url", "u"}, {"sha256", "s"}}, std::nullopt},
        CheckCase{{{"version", "1.4"}, {"url", "u"}, {"sha256", "s"}, {"signature", nullptr}}, std::nullopt},
        CheckCase{{{"version", "1.4"}, {"mac", "u"}, {"macSha256", "s"}, {"macSignature", "g"}}, std::nullopt},
        CheckCase{{{"version", "1.4"}, {"url", ""}, {"sha256", ""}, {"signature", ""}}, "1.4"}));

TEST_F(UpdateHostTest, CheckUpdatePassesFailuresOn) {
    // No manifest published: the host's 404 page is read like any body.
    auto result = check_update(*app_);
    ASSERT_FALSE(result.has_value());
    // With no manifest published the host's 404 page is what gets parsed, so the error is the
    // parser's text.
    EXPECT_EQ(result.error(), "expected value at line 1 column 1");

    put_file("launcher/portable-latest.json", "");
    result = check_update(*app_);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "EOF while parsing a value at line 1 column 0");

    put_file("launcher/portable-latest.json", "{\"url\":\"x\"}");
    result = check_update(*app_);
    ASSERT_FALSE(result.has_value());
    // Column 11 is the end of {"url":"x"}, an object 11 characters long.
    EXPECT_EQ(result.error(), "missing field `version` at line 1 column 11");

    // Copied before the host goes so the expected text can name the URL that was requested.
    const std::string address = app_->config.update_manifest_url;
    host_.reset();  // nobody listens on the port any more
    // The fixed clock makes the query in the failure text predictable.
    result = check_update(*app_, {.clock = kFixedClock});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "error sending request for url (" + address + "?t=1700000000)");
}

TEST_F(UpdateHostTest, CheckUpdateOverTls) {
    start_host(true);
    put_manifest(with_asset("1.3.8"));
    const auto trusted = check_update(*app_);
    ASSERT_TRUE(trusted.has_value()) << trusted.error();
    EXPECT_EQ(*trusted, "1.3.8");

    // Without the extra CA the handshake fails, and the failure comes back with the same transport
    // text as a refused connection.
    app_->config.extra_ca_file.clear();  // the test CA is not among the system's roots
    const auto untrusted = check_update(*app_, {.clock = kFixedClock});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error(), "error sending request for url (" + app_->config.update_manifest_url + "?t=1700000000)");
}

TEST_F(UpdateHostTest, ManifestBodyIsDecodedWithReplacement) {
    put_file("launcher/portable-latest.json", "{\"version\":\"1.4.\xFF\",\"url\":\"u\",\"sha256\":\"s\",\"signature\":\"g\"}");
    const auto result = check_update(*app_);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The invalid byte 0xFF comes back as EF BF BD, the UTF-8 replacement character, instead of
    // failing the check.
    EXPECT_EQ(*result, "1.4.\xEF\xBF\xBD");
}

// A manifest of exactly size bytes: the object, then blanks.
std::string padded_manifest(std::size_t size) {
    // The object is 19 bytes long; resize pads it with blanks, or cuts it when size is below 19.
    std::string text = R"({"version":"1.3.7"})";
    text.resize(size, ' ');
    return text;
}

class ManifestBoundTest : public ::testing::TestWithParam<Transport> {
protected:
    // Settings that send the manifest request to host.
    static Settings pointing_at(const StreamingHost& host) {
        Settings settings;
        settings.update_manifest_url = host.url("/launcher/portable-latest.json");
        // An empty CA file for plain HTTP, the test CA for TLS.
        settings.extra_ca_file = host.ca_file();
        return settings;
    }
};

// Names the instances "Plain" and "Tls" so a failure shows which transport it came from.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ManifestBoundTest, ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& info) { return info.param == Transport::tls ? "Tls" : "Plain"; });

TEST_P(ManifestBoundTest, AManifestUpToItsBoundIsReadAndALongerOneIsRefused) {
    const auto length = [](std::size_t n) { return ok_head("Content-Length: " + std::to_string(n) + "\r\n"); };
    {
        // A body of exactly manifest_body_limit bytes, announced by Content-Length, must still
        // parse.
        StreamingHost host(GetParam(), {length(manifest_body_limit), StreamedAnswer::Body::given, padded_manifest(manifest_body_limit)});
        const auto manifest = fetch_manifest(pointing_at(host));
        ASSERT_TRUE(manifest.has_value()) << manifest.error();
        EXPECT_EQ(manifest->version, "1.3.7");
    }
    {
        StreamingHost host(GetParam(), {length(manifest_body_limit + 1), StreamedAnswer::Body::given,
                                        padded_manifest(manifest_body_limit + 1)});
        // One byte over the limit must be refused with the body-decoding error.
        const auto manifest = fetch_manifest(pointing_at(host));
        ASSERT_FALSE(manifest.has_value());
        EXPECT_EQ(manifest.error(), "error decoding response body");
    }
}

TEST_P(ManifestBoundTest, AManifestWithoutEndIsRefusedOnceItPassesTheBoundNotAtTheTimeOut) {
    // The host streams chunked filler until 64 MiB have gone out or the client leaves, then ends
    // the body properly.
    StreamingHost host(GetParam(), {ok_head("Transfer-Encoding: chunked\r\n"), StreamedAnswer::Body::endless, "", true,
                                    std::size_t{64} << 20});
    // No deadline of its own: only the bound can end the read.
    const auto manifest = fetch_manifest(pointing_at(host), std::chrono::hours(1));
    ASSERT_FALSE(manifest.has_value());
    EXPECT_EQ(manifest.error(), "error decoding response body");
    const auto outcome = host.outcomes().at(0);
    // client_left proves the client closed on its own before the host's 64 MiB guard ended the
    // body.
    EXPECT_TRUE(outcome.client_left) << "the manifest was read to the host's guard";
    // The bytes sent may exceed the limit only by what can sit in both ends' socket buffers.
    EXPECT_LT(outcome.body_bytes_sent, manifest_body_limit + testing::kInFlightBound);
}

}  // namespace
}  // namespace kelmor
