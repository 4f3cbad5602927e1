// The three e-mail commands against the in-process fake account service, over plain HTTP and
// over real TLS with the test CA: the request bytes and the reading of every kind of reply.
#include <gtest/gtest.h>

#include "signin/account_service.h"
#include "signin/signin_commands.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/streaming_host.h"

namespace kelmor {
namespace {

using testing::FakeAccountService;
using testing::ScriptedReply;
using testing::Transport;

// Each test runs twice, once per Transport. The fake service starts for that transport, and
// settings points the commands at it, including the test CA that the untrusted-certificate test
// removes by clearing extra_ca_file.
class AccountCalls : public ::testing::TestWithParam<Transport> {
protected:
    FakeAccountService service{GetParam()};
    Settings settings = service.settings();
};

// The name generator gives the instances readable suffixes, Plain and Tls, instead of indexes.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, AccountCalls, ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& info) { return info.param == Transport::tls ? "Tls" : "Plain"; });

// ---- request bytes --------------------------------------------------------------------------

TEST_P(AccountCalls, EmailRequestBodyLeavesOutWhatIsAbsentAndSortsTheRest) {
    // A nullopt field is left out of the body, while an empty string is sent as an empty value.
    // Keys come out in alphabetical order, and client is native in every case.
    struct Case {
        std::optional<std::string> locale, password;
        std::string body;
    };
    // The third case shows a quote, a backslash and a newline in the password escaped as JSON. The
    // fourth shows that the locale is sent as given, mixed case included.
    const Case cases[] = {
        {std::nullopt, std::nullopt, R"({"client":"native","email":"a@b.c","locale":"ko"})"},
        {"", "", R"({"client":"native","email":"a@b.c","locale":""})"},
        {"ja", "pw\"\\\n", R"({"client":"native","email":"a@b.c","locale":"ja","password":"pw\"\\\n"})"},
        {"zh-TW", std::nullopt, R"({"client":"native","email":"a@b.c","locale":"zh-TW"})"},
    };
    // One scripted reply serves every request in the loop, and requests().back() is the one just
    // sent.
    service.reply("POST", "/api/auth/email/request", {200, "{}"});
    for (const auto& c : cases) {
        ASSERT_TRUE(email_login_request(settings, "a@b.c", c.locale, c.password).has_value());
        const auto sent = service.requests().back();
        EXPECT_EQ(sent.method, "POST");
        EXPECT_EQ(sent.target, "/api/auth/email/request");
        EXPECT_EQ(sent.content_type, "application/json");
        EXPECT_EQ(sent.body, c.body);
    }
}

TEST_P(AccountCalls, VerifyAndPasswordBodies) {
    service.reply("POST", "/api/auth/email/verify", {200, R"({"jwt":"t"})"});
    service.reply("POST", "/api/auth/password/login", {200, R"({"jwt":"t"})"});

    // The e-mail is sent untrimmed and with its case kept, and verify names client mobile, unlike
    // the request and password commands.
    ASSERT_TRUE(email_login_verify(settings, " A@b.c ", "012345", "").has_value());
    EXPECT_EQ(service.requests().back().body, R"({"client":"mobile","code":"012345","email":" A@b.c "})");
    // An empty pwClaim is left out of the body and a non-empty one is sent. The code is sent even
    // when empty.
    ASSERT_TRUE(email_login_verify(settings, "a@b.c", "", "claim").has_value());
    EXPECT_EQ(service.requests().back().body, R"({"client":"mobile","code":"","email":"a@b.c","pwClaim":"claim"})");
    ASSERT_TRUE(email_login_verify(settings, "a@b.c", "1", std::nullopt).has_value());
    EXPECT_EQ(service.requests().back().body, R"({"client":"mobile","code":"1","email":"a@b.c"})");

    // Non-ASCII e-mail text goes out as raw UTF-8, and an empty password is still sent.
    ASSERT_TRUE(password_login(settings, "한@b.c", "").has_value());
    const auto sent = service.requests().back();
    EXPECT_EQ(sent.target, "/api/auth/password/login");
    EXPECT_EQ(sent.content_type, "application/json");
    EXPECT_EQ(sent.body, R"({"client":"native","email":"한@b.c","password":""})");
}

// ---- replies --------------------------------------------------------------------------------

struct RequestCase {
    int status;
    std::string body;
    std::string content_type;
    std::optional<std::string> answer;  // nullopt: null
    std::optional<std::string> error;   // set: the command fails with it
    bool cut_short = false;             // the body breaks off after the head
};

// A 2xx status succeeds, yielding pwClaim only when the body is an object whose pwClaim is a
// string; otherwise it yields null, and an error field is ignored. A status outside 2xx fails with
// the body's error when that is a string, even an empty one, and otherwise with request_failed.
// Content type plays no part: the 400 marked text/html still yields rate_limited. A cut-short body
// counts as unreadable, so the 200 gives null and the 400 gives request_failed.
TEST_P(AccountCalls, EmailRequestDecidesByStatusAndNeverFailsOnTheBody) {
    const RequestCase cases[] = {
        {200, R"({"pwClaim":"c","error":"x"})", "application/json", "c", std::nullopt},
        {200, R"({"pwClaim":""})", "application/json", "", std::nullopt},
        {204, "", "application/json", std::nullopt, std::nullopt},
        {200, R"({"pwClaim":5})", "application/json", std::nullopt, std::nullopt},
        {200, "<html>ok</html>", "text/html", std::nullopt, std::nullopt},
        {299, R"(["pwClaim"])", "application/json", std::nullopt, std::nullopt},
        {404, "<html>not found</html>", "text/html", std::nullopt, "request_failed"},
        {400, R"({"error":"rate_limited"})", "text/html", std::nullopt, "rate_limited"},
        {500, R"({"error":""})", "application/json", std::nullopt, ""},
        {300, R"({"error":7,"pwClaim":"c"})", "application/json", std::nullopt, "request_failed"},
        {200, R"({"pwClaim":"c"})", "application/json", std::nullopt, std::nullopt, true},
        {400, R"({"error":"x"})", "application/json", std::nullopt, "request_failed", true},
    };
    for (const auto& c : cases) {
        // Each reply replaces the previous one for the same method and target.
        service.reply("POST", "/api/auth/email/request", {c.status, c.body, c.content_type, {}, c.cut_short});
        auto got = email_login_request(settings, "a@b.c", std::nullopt, std::nullopt);
        if (c.error) {
            ASSERT_FALSE(got.has_value()) << c.status << " " << c.body;
            EXPECT_EQ(got.error(), *c.error) << c.body;
        } else {
            ASSERT_TRUE(got.has_value()) << c.status << " " << c.body << ": " << got.error();
            EXPECT_EQ(*got, c.answer) << c.body;
        }
    }
}

struct SignInCase {
    int status;
    std::string body;
    std::string expected;  // the answer's JSON, or "error:" and the error text
    bool cut_short = false;  // the body breaks off after the head
};

// A failure message after an ASSERT is built only when the check fails, so error() is read only
// from a call that actually failed.
void expect_sign_in(const Result<SignInResult>& got, const SignInCase& c) {
    if (c.expected.starts_with("error:")) {
        ASSERT_FALSE(got.has_value()) << c.body;
        // substr(6) drops the six characters of the "error:" prefix.
        EXPECT_EQ(got.error(), c.expected.substr(6)) << c.body;
    } else {
        ASSERT_TRUE(got.has_value()) << c.body << ": " << got.error();
        // The expected strings list the answer's keys in alphabetical order.
        EXPECT_EQ(to_compact_json(got->to_json()), c.expected) << c.body;
    }
}

// The status is ignored: a 401 carrying a jwt still signs in. The jwt must be a string, even an
// empty one. user gives name and email only when it is an object, and only for fields that are
// strings. passwordSet is true only for the JSON boolean true. Without a string jwt, the error is
// the body's string error, empty included, and otherwise verify_failed. A body that is not one
// complete JSON value, or that is cut short, fails with the decoding error.
TEST_P(AccountCalls, VerifyReadsJwtUserAndPasswordSetByType) {
    const SignInCase cases[] = {
        {200, R"({"jwt":"t","user":{"name":"N","email":"e@x"},"password_set":true})",
         R"({"email":"e@x","jwt":"t","name":"N","passwordSet":true})"},
        {401, R"({"jwt":"t","password_set":"true"})", R"({"email":"","jwt":"t","name":"","passwordSet":false})"},
        {200, R"({"jwt":"","password_set":1})", R"({"email":"","jwt":"","name":"","passwordSet":false})"},
        {200, R"({"jwt":"t","user":null,"password_set":false})", R"({"email":"","jwt":"t","name":"","passwordSet":false})"},
        {200, R"({"jwt":"t","user":"N"})", R"({"email":"","jwt":"t","name":"","passwordSet":false})"},
        {200, R"({"jwt":"t","user":[{"name":"N"}]})", R"({"email":"","jwt":"t","name":"","passwordSet":false})"},
        {200, R"({"jwt":"t","user":{"name":5,"email":"e"}})", R"({"email":"e","jwt":"t","name":"","passwordSet":false})"},
        {200, R"({"password_set":true,"error":"bad_code"})", "error:bad_code"},
        {200, R"({"jwt":5,"error":"x"})", "error:x"},
        {200, R"({"jwt":null})", "error:verify_failed"},
        {200, R"({"error":""})", "error:"},
        {200, R"({"error":12})", "error:verify_failed"},
        {200, R"([{"jwt":"t"}])", "error:verify_failed"},
        {200, R"("jwt")", "error:verify_failed"},
        {200, "", "error:error decoding response body"},
        {502, "<html>bad gateway</html>", "error:error decoding response body"},
        {200, R"({"jwt":"t"} trailing)", "error:error decoding response body"},
        {200, R"({"jwt":"t"})", "error:error decoding response body", true},
    };
    for (const auto& c : cases) {
        // Every reply here is marked text/html, which shows the body is parsed regardless of its
        // content type.
        service.reply("POST", "/api/auth/email/verify", {c.status, c.body, "text/html", {}, c.cut_short});
        expect_sign_in(email_login_verify(settings, "a@b.c", "123456", std::nullopt), c);
    }
}

// The 500 case shows the status is ignored here too, and that the answer has no passwordSet key. A
// string error, including its surrounding blanks, passes through, and an object without jwt or
// error gives login_failed.
TEST_P(AccountCalls, PasswordLoginPassesTheServiceErrorThroughAndAnswersNoPasswordSet) {
    const SignInCase cases[] = {
        {500, R"({"jwt":"t","user":{"name":"N","email":"e"},"password_set":true})", R"({"email":"e","jwt":"t","name":"N"})"},
        {404, R"({"error":"no_account"})", "error:no_account"},
        {401, R"({"error":" wrong_password "})", "error: wrong_password "},
        {200, "{}", "error:login_failed"},
        {200, "", "error:error decoding response body"},
    };
    for (const auto& c : cases) {
        service.reply("POST", "/api/auth/password/login", {c.status, c.body});
        expect_sign_in(password_login(settings, "a@b.c", "pw"), c);
    }
}

// ---- replies longer than any real one -------------------------------------------------------

// The reply {"jwt":"t"} followed by blanks up to size bytes.
std::string padded_sign_in_reply(std::size_t size) {
    std::string reply = R"({"jwt":"t"})";
    // Blanks after the object still leave valid JSON, so only the size decides the outcome.
    reply.resize(size, ' ');
    return reply;
}

// The bound is inclusive: a reply of exactly account_service_reply_limit bytes is parsed, and one
// byte more fails.
TEST_P(AccountCalls, AReplyUpToItsBoundIsReadAndALongerOneIsABodyFailure) {
    service.reply("POST", "/api/auth/password/login", {200, padded_sign_in_reply(account_service_reply_limit)});
    const auto at_bound = password_login(settings, "a@b.c", "pw");
    ASSERT_TRUE(at_bound.has_value()) << at_bound.error();
    EXPECT_EQ(at_bound->jwt, "t");
    service.reply("POST", "/api/auth/password/login", {200, padded_sign_in_reply(account_service_reply_limit + 1)});
    const auto over_bound = password_login(settings, "a@b.c", "pw");
    ASSERT_FALSE(over_bound.has_value());
    EXPECT_EQ(over_bound.error(), "error decoding response body");
    // The e-mail request decides by the status alone: a reply it cannot read is null.
    service.reply("POST", "/api/auth/email/request", {200, padded_sign_in_reply(account_service_reply_limit + 1)});
    const auto requested = email_login_request(settings, "a@b.c", std::nullopt, std::nullopt);
    ASSERT_TRUE(requested.has_value()) << requested.error();
    EXPECT_EQ(*requested, std::nullopt);
}

TEST_P(AccountCalls, AReplyWithoutEndIsABodyFailureOnceItPassesTheBound) {
    using testing::StreamedAnswer;
    // The head announces a chunked body and the body never ends, so only the client's own bound
    // can stop the read.
    testing::StreamingHost host(GetParam(), {testing::ok_head("Transfer-Encoding: chunked\r\n"), StreamedAnswer::Body::endless,
                                             "", true, std::size_t{64} << 20});
    Settings endless = settings;
    // Only the base URL changes; the other settings, the TLS ones included, stay as the fixture
    // made them.
    endless.account_service_base_url = host.url("");
    const auto login = password_login(endless, "a@b.c", "pw");
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error(), "error decoding response body");
    const auto requested = email_login_request(endless, "a@b.c", std::nullopt, std::nullopt);
    ASSERT_TRUE(requested.has_value()) << requested.error();
    EXPECT_EQ(*requested, std::nullopt);
    // One outcome is expected for each of the two calls above. Each client must have left while
    // the bytes sent were still under the limit plus testing::kInFlightBound.
    for (const auto& outcome : host.outcomes(2)) {
        EXPECT_TRUE(outcome.client_left) << "the reply was read to the host's guard";
        EXPECT_LT(outcome.body_bytes_sent, account_service_reply_limit + testing::kInFlightBound);
    }
}

// ---- transport ------------------------------------------------------------------------------

TEST(AccountCallsTransport, RefusedConnectionGivesTheSendingErrorWithTheRequestAddress) {
    Settings settings;
    {
        FakeAccountService gone;
        settings = gone.settings();
    }  // its port is closed now
    const std::string base = settings.account_service_base_url;
    auto request = email_login_request(settings, "a@b.c", std::nullopt, std::nullopt);
    ASSERT_FALSE(request.has_value());
    // The sending error names the full address in parentheses, which is the base URL followed by
    // the command's path.
    EXPECT_EQ(request.error(), "error sending request for url (" + base + "/api/auth/email/request)");
    auto login = password_login(settings, "a@b.c", "pw");
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error(), "error sending request for url (" + base + "/api/auth/password/login)");
}

TEST(AccountCallsTransport, UntrustedCertificateGivesTheSendingError) {
    FakeAccountService service(Transport::tls);
    service.reply("POST", "/api/auth/email/verify", {200, R"({"jwt":"t"})"});
    Settings settings = service.settings();
    settings.extra_ca_file.clear();  // only the system roots: the test CA is unknown to them
    auto got = email_login_verify(settings, "a@b.c", "1", std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "error sending request for url (" + settings.account_service_base_url + "/api/auth/email/verify)");
    // The connection fails before any request reaches the service, so nothing is recorded.
    EXPECT_TRUE(service.requests().empty());
}

TEST(AccountCallsTransport, ARedirectOfTheServiceIsFollowed) {
    FakeAccountService service;
    // The POST is answered with a redirect, and the follow-up arrives as a GET on /moved, whose
    // jwt the command returns.
    service.reply("POST", "/api/auth/password/login", testing::redirect_to("/moved"));
    service.reply("GET", "/moved", {200, R"({"jwt":"moved"})"});
    auto got = password_login(service.settings(), "a@b.c", "pw");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->jwt, "moved");
}

}  // namespace
}  // namespace kelmor
