// The Google and Apple sign-ins end to end: the FakeOpener plays the browser with a real curl
// that follows the fake authorization page's 302 to the loopback listener.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <thread>

#include "platform/http_client.h"
#include "platform/os.h"
#include "platform/percent.h"
#include "platform/xdg_opener.h"
#include "signin/callback_query.h"
#include "signin/google_signin.h"
#include "signin/signin_commands.h"
#include "tests/support/fake_account_service.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_app.h"
#include "tests/support/fifo_gate.h"
#include "tests/support/raw_http.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_folder.h"

namespace kelmor {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccountService;
using testing::FakeOpener;
using testing::RecordedRequest;
using testing::ScriptedReply;
using testing::Transport;

using BrowserSignInCommand = void (*)(const Settings&, Opener&, TaskRuntime&, SignInAnswer, std::chrono::milliseconds);

// Guards every wait for an answer, so that a broken build ends instead of hanging.
constexpr auto kAnswerGuard = 120s;
// The sign-in's own wait where the browser does come back: only a broken run meets it.
constexpr auto kRedirectBound = 60s;

// A browser sign-in started from a task, as the command dispatcher starts it.
class StartedSignIn {
public:
    // The lambda captures settings by copy, so the task keeps its own Settings even when the
    // caller passes a temporary such as service.settings(); opener and runtime are captured by
    // reference and must outlive the task. The promise is shared because the answer callback may
    // run after this constructor and the task have returned.
    StartedSignIn(BrowserSignInCommand command, const Settings& settings, Opener& opener, TaskRuntime& runtime,
                  std::chrono::milliseconds wait_bound) {
        auto promise = std::make_shared<std::promise<Result<SignInResult>>>();
        answer_ = promise->get_future();
        // The handle from spawn is kept so task_ended() and answer() can join the starting task;
        // that task ends once the command has begun its wait, not when the answer arrives.
        task_ = std::make_unique<Join<void>>(runtime.spawn([=, &opener, &runtime] {
            command(settings, opener, runtime, [promise](Result<SignInResult> outcome) { promise->set_value(std::move(outcome)); },
                    wait_bound);
        }));
    }
    // The starting task's end (it does not wait for the browser).
    Result<void> task_ended() { return task_->join(); }
    // A zero wait only polls the future and never blocks, so this reports whether the callback has
    // already fired.
    bool answered() const { return answer_.wait_for(0s) == std::future_status::ready; }
    Result<SignInResult> answer() {
        // The bounded wait turns a sign-in that never answers into a failed result after
        // kAnswerGuard instead of a hung test.
        if (answer_.wait_for(kAnswerGuard) != std::future_status::ready) return fail("<no answer within the guard>");
        // The starting task is joined before the answer is taken so it has finished before the
        // result is returned; its own result is not checked here.
        task_->join();
        // A std::future can be read only once, so answer() may be called at most once per
        // StartedSignIn.
        return answer_.get();
    }

private:
    std::future<Result<SignInResult>> answer_;
    std::unique_ptr<Join<void>> task_;
};

// Runs a sign-in to its end: the temporary StartedSignIn lives until answer() has returned.
Result<SignInResult> sign_in(BrowserSignInCommand command, const Settings& settings, Opener& opener,
                             TaskRuntime& runtime, std::chrono::milliseconds wait_bound) {
    return StartedSignIn(command, settings, opener, runtime, wait_bound).answer();
}

// The browser: curl follows redirects from the opened address; it runs detached like a browser.
Result<void> curl_follows(const std::string& url) {
    // -L follows the fake page's 302 to the loopback listener, -o /dev/null drops the page,
    // --noproxy "*" stops an environment proxy from catching the loopback address, and --cacert
    // lets curl accept the test certificate in the TLS runs; --max-time 60 bounds the detached
    // curl.
    return spawn_detached("/usr/bin/curl", {"-s", "-L", "-o", "/dev/null", "--max-time", "60", "--noproxy", "*",
                                            "--cacert", testing::test_ca_file(), "-H", "Accept-Language: ja", url});
}

// The stand-in Google page sends the browser on to redirect_uri with the given query.
void google_page_redirects(FakeAccountService& service, std::string query) {
    service.on("GET", "/o/oauth2/v2/auth", [query](const RecordedRequest& r) {
        auto encoded = callback_query_value(r.target, "redirect_uri");
        return testing::redirect_to(percent_decode_lenient(encoded.value_or("")) + query);
    });
}

// The start path answers two kinds of request: one carrying check gets the availability JSON, any
// other is redirected to /cb on the loopback port it names, with port "0" if none is given.
void apple_page_redirects(FakeAccountService& service, std::string query) {
    service.on("GET", "/api/auth/apple/start", [&service, query](const RecordedRequest& r) {
        if (callback_query_value(r.target, "check")) return ScriptedReply{200, R"({"configured":true})"};
        auto port = callback_query_value(r.target, "port");
        return testing::redirect_to("http://127.0.0.1:" + std::string(port.value_or("0")) + "/cb" + query);
    });
}

// Members are built in declaration order, so settings is read from service only after service
// exists; each test runs once over plain HTTP and once over TLS.
class BrowserSignIn : public ::testing::TestWithParam<Transport> {
protected:
    FakeAccountService service{GetParam()};
    Settings settings = service.settings();
    FakeOpener opener;
    TaskRuntime runtime;
    // Every sign-in in this fixture gets the real curl as its browser.
    void SetUp() override { opener.behaviour = curl_follows; }
};

// The last argument names each instantiation, giving test names ending in Plain or Tls.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, BrowserSignIn, ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& info) { return info.param == Transport::tls ? "Tls" : "Plain"; });

// ---- Google ---------------------------------------------------------------------------------

TEST_P(BrowserSignIn, GoogleSignInSucceedsEndToEnd) {
    // The code arrives percent-encoded; the exchange must receive it decoded as 4/0Ab.
    google_page_redirects(service, "?code=4%2F0Ab&scope=email");
    // The 401 status with a jwt in the body still yields a signed-in result, so the sign-in reads
    // the body whatever the status.
    service.reply("POST", "/api/auth/google/desktop", {401, R"({"jwt":"g","user":{"name":"G","email":"g@x"}})"});

    auto got = sign_in(&google_login, settings, opener, runtime, kRedirectBound);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(to_compact_json(got->to_json()), R"({"email":"g@x","jwt":"g","name":"G"})");

    // The address the browser was given.
    ASSERT_EQ(opener.opened().size(), 1u);
    const std::string address = opener.opened()[0];
    const std::string endpoint = settings.google_authorization_endpoint;
    // The prefix is checked first so a wrong address fails with the whole address printed before
    // its parts are read.
    ASSERT_TRUE(address.starts_with(endpoint + "?client_id=" + settings.google_client_id + "&redirect_uri=http%3A%2F%2F127.0.0.1%3A"))
        << address;
    // The challenge and redirect URI change on each run, so they are read back from the address
    // and used to build the exact expected address.
    const std::string challenge(callback_query_value(address, "code_challenge").value());
    const std::string encoded_redirect(callback_query_value(address, "redirect_uri").value());
    EXPECT_EQ(address, endpoint + "?client_id=" + settings.google_client_id + "&redirect_uri=" + encoded_redirect +
                           "&response_type=code&scope=openid%20email%20profile&code_challenge=" + challenge +
                           "&code_challenge_method=S256&access_type=offline&prompt=select_account");

    // The exchange: the decoded code, the verifier behind the challenge, the same redirect URI.
    auto exchanges = service.requests_to("/api/auth/google/desktop");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].content_type, "application/json");
    const Json body = Json::parse(exchanges[0].body);
    // The body equals its own compact re-serialisation, so it was sent compact and in the
    // serialiser's key order.
    EXPECT_EQ(exchanges[0].body, to_compact_json(body));
    // Exactly four fields: client_id, code, code_verifier and redirect_uri.
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body["client_id"], settings.google_client_id);
    EXPECT_EQ(body["code"], "4/0Ab");
    // The verifier sent in the exchange must hash to the challenge the browser was given, which
    // ties the two requests together.
    EXPECT_EQ(pkce_challenge(body["code_verifier"].get<std::string>()), challenge);
    // Re-encoding the redirect URI of the exchange must give the encoded form in the browser's
    // address, so both requests used the same URI.
    EXPECT_EQ(percent_encode_component(body["redirect_uri"].get<std::string>()), encoded_redirect);
    EXPECT_TRUE(body["redirect_uri"].get<std::string>().starts_with("http://127.0.0.1:"));
}

TEST_P(BrowserSignIn, GoogleRedirectWithoutCodeFailsAndMakesNoExchange) {
    // The redirect carries an error and no code.
    google_page_redirects(service, "?error=access_denied");
    auto got = sign_in(&google_login, settings, opener, runtime, kRedirectBound);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "인증 코드를 받지 못했습니다.");
    // With no code there is no exchange at all.
    EXPECT_TRUE(service.requests_to("/api/auth/google/desktop").empty());
}

TEST_P(BrowserSignIn, AppleSignInSucceedsEndToEndWithTheTokenUndecoded) {
    // The token a%2Bb%3D must reach the exchange still encoded, and the extra x=1 parameter is
    // ignored.
    apple_page_redirects(service, "?ott=a%2Bb%3D&x=1");
    service.reply("POST", "/api/auth/apple/desktop/exchange", {200, R"({"jwt":"a","user":{"name":"A"}})"});

    auto got = sign_in(&apple_login, settings, opener, runtime, kRedirectBound);
    ASSERT_TRUE(got.has_value()) << got.error();
    // The user has no email, so the result's email is the empty string.
    EXPECT_EQ(to_compact_json(got->to_json()), R"({"email":"","jwt":"a","name":"A"})");

    const auto opened = opener.opened();
    ASSERT_EQ(opened.size(), 1u);
    const std::string port(callback_query_value(opened[0], "port").value());
    // The Apple browser address is the account service's own start page, with the loopback port as
    // a parameter.
    EXPECT_EQ(opened[0], service.base_url() + "/api/auth/apple/start?mode=desktop&port=" + port);
    auto checks = service.requests_to("/api/auth/apple/start");
    ASSERT_FALSE(checks.empty());
    EXPECT_EQ(checks[0].method, "GET");
    // The first start request is the availability check, a plain GET with no content type, made
    // before any browser is opened.
    EXPECT_EQ(checks[0].target, "/api/auth/apple/start?check=1");
    EXPECT_EQ(checks[0].content_type, "");
    auto exchanges = service.requests_to("/api/auth/apple/desktop/exchange");
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].body, R"({"ott":"a%2Bb%3D"})");
    EXPECT_EQ(exchanges[0].content_type, "application/json");
}

TEST_P(BrowserSignIn, AppleRedirectWithoutTokenFails) {
    // Three ways the token can be absent: no ott key, an empty value, and the key without "=". The
    // service, opener and runtime are shared across the three runs.
    for (const char* query : {"?state=1", "?ott=", "?ott"}) {
        apple_page_redirects(service, query);
        auto got = sign_in(&apple_login, settings, opener, runtime, kRedirectBound);
        ASSERT_FALSE(got.has_value()) << query;
        EXPECT_EQ(got.error(), "인증 정보를 받지 못했습니다.") << query;
    }
    // None of the three runs reached the exchange.
    EXPECT_TRUE(service.requests_to("/api/auth/apple/desktop/exchange").empty());
}

// ---- any first request, and the wait -------------------------------------------------------

// The loopback port of the address the browser was given: Apple's start page names it, the
// Google authorization address has it in its redirect URI.
int loopback_port_in(const std::string& opened) {
    if (auto port = callback_query_value(opened, "port")) return std::stoi(std::string(*port));
    const std::string redirect = percent_decode_lenient(callback_query_value(opened, "redirect_uri").value_or(""));
    return std::stoi(redirect.substr(redirect.rfind(':') + 1));
}

// A browser that sends these bytes straight to the loopback port and keeps the answer.
std::function<Result<void>(const std::string&)> raw_browser(std::string request,
                                                            std::shared_ptr<std::promise<std::string>> answered) {
    // The opener call returns success at once, as a launched browser would, while the request goes
    // out on a detached thread; the raw reply reaches the test through the shared promise.
    return [request = std::move(request), answered](const std::string& opened) -> Result<void> {
        const int port = loopback_port_in(opened);
        // The thread captures port, request and promise by value, so it does not depend on the
        // lambda or the opener call that started it.
        std::thread([port, request, answered] { answered->set_value(testing::exchange_raw(port, request)); }).detach();
        return {};
    };
}

// One case for the test below: the command to run, the raw request the browser sends, and what its
// exchange must receive.
struct AnyRequestCase {
    const char* name;
    BrowserSignInCommand command;
    std::string request;
    std::string handed_over;  // the code or token the exchange receives
};

// With the real 300 s bound, each sign-in must end well inside the guard: on the request itself.
TEST(BrowserSignInAnyRequest, AWholeSignInEndsAtOnceOnAnyFirstRequest) {
    // 60 KiB of one letter, 61440 characters, used both inside the request and as the expected
    // token.
    const std::string long_token(60 * 1024, 't');
    // The expected values show how the first request is read: the Google code ends at a second
    // question mark and is percent-decoded (c%2B1 becomes c+1), the Apple token ends at a second
    // question mark and is passed as sent, and neither the method, the path, the HTTP version nor
    // an odd Accept-Language header stops the sign-in.
    const AnyRequestCase cases[] = {
        {"Google, an unknown method and a second question mark", &google_login,
         "BREW /?code=4%2F0Ab?x=1 HTTP/1.1\r\nAccept-Language: %6B%6F\r\n\r\n", "4/0Ab"},
        {"Google, HEAD", &google_login, "HEAD /?scope=email&code=c%2B1 HTTP/1.1\r\n\r\n", "c+1"},
        {"Apple, a second question mark", &apple_login, "GET /cb?ott=tok?more HTTP/1.1\r\nAccept-Language:\r\n\r\n", "tok"},
        {"Apple, a 60 KiB token", &apple_login, "OPTIONS /?ott=" + long_token + " HTTP/1.0\r\n\r\n", long_token},
    };
    // Each case gets a fresh service, opener and runtime, so exchanges are counted per case.
    for (const auto& c : cases) {
        FakeAccountService service;
        // All three replies are set in every case so one setup serves both commands; Apple needs
        // the availability check to pass.
        service.reply("GET", "/api/auth/apple/start", {200, R"({"configured":true})"});
        service.reply("POST", "/api/auth/google/desktop", {200, R"({"jwt":"g"})"});
        service.reply("POST", "/api/auth/apple/desktop/exchange", {200, R"({"jwt":"a"})"});
        auto answered = std::make_shared<std::promise<std::string>>();
        auto browser_answer = answered->get_future();
        FakeOpener opener;
        opener.behaviour = raw_browser(c.request, answered);
        TaskRuntime runtime;

        // The 300 s bound is longer than kAnswerGuard, so a listener that waited for its bound
        // instead of ending on the request would fail in answer().
        auto got = sign_in(c.command, service.settings(), opener, runtime, 300s);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        // The command pointer decides which exchange path and which body field the case checks.
        const bool google = c.command == &google_login;
        EXPECT_EQ(got->jwt, google ? "g" : "a") << c.name;
        auto exchanges = service.requests_to(google ? "/api/auth/google/desktop" : "/api/auth/apple/desktop/exchange");
        ASSERT_EQ(exchanges.size(), 1u) << c.name;
        EXPECT_EQ(Json::parse(exchanges[0].body)[google ? "code" : "ott"], c.handed_over) << c.name;
        ASSERT_EQ(browser_answer.wait_for(kAnswerGuard), std::future_status::ready) << c.name;
        // The browser receives an HTTP/1.1 200 page even for a HEAD, OPTIONS or HTTP/1.0 request.
        EXPECT_TRUE(browser_answer.get().starts_with("HTTP/1.1 200 OK\r\n")) << c.name;
    }
}

// The task that runs a browser sign-in ends once the wait has begun; the answer comes from the
// task that the browser's request starts.
TEST(BrowserSignInWait, TheWaitHoldsNoTaskWorker) {
    // Both commands are run against the same expectations, each with its own service and runtime.
    for (BrowserSignInCommand login : {&google_login, &apple_login}) {
        FakeAccountService service;
        service.reply("GET", "/api/auth/apple/start", {200, R"({"configured":true})"});
        service.reply("POST", "/api/auth/google/desktop", {200, R"({"jwt":"g"})"});
        service.reply("POST", "/api/auth/apple/desktop/exchange", {200, R"({"jwt":"a"})"});
        FakeOpener opener;  // records the address; the browser comes back below
        TaskRuntime runtime;

        // service.settings() is a temporary here, which works because StartedSignIn copies the
        // settings into its task.
        StartedSignIn started(login, service.settings(), opener, runtime, 300s);
        // The starting task has already ended while no browser request has been made.
        ASSERT_TRUE(started.task_ended().has_value());
        // The sign-in is still waiting, so the ended task did not answer it.
        EXPECT_FALSE(started.answered());
        ASSERT_EQ(opener.opened().size(), 1u);
        // The request carries both code and ott, so the same request completes either command.
        const std::string page =
            testing::exchange_raw(loopback_port_in(opener.opened()[0]), "GET /?code=c&ott=c HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
        // The answer now comes from the work started by the browser's request, not from the
        // starting task.
        auto got = started.answer();
        ASSERT_TRUE(got.has_value()) << got.error();
        EXPECT_EQ(got->jwt, login == &google_login ? "g" : "a");
    }
}

// ---- failures before and during the wait ----------------------------------------------------

TEST(BrowserSignInWait, NoRedirectWithinTheBoundIsTheTimeOutText) {
    FakeAccountService service;
    service.reply("GET", "/api/auth/apple/start", {200, R"({"configured":true})"});
    FakeOpener opener;  // opens nothing: the browser never comes back
    TaskRuntime runtime;
    // The two commands run one after another on the same opener and runtime.
    for (BrowserSignInCommand login : {&google_login, &apple_login}) {
        const auto started = std::chrono::steady_clock::now();
        // A 300 ms bound keeps the run short; the opener records the address and never follows it.
        auto got = sign_in(login, service.settings(), opener, runtime, 300ms);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), "로그인 시간이 초과됐습니다.");
        // The failure cannot come before the bound has passed, measured on the steady clock.
        EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    }
}

// An opener failure ends the sign-in with the opener's text and closes the loopback listener.
TEST(BrowserSignInWait, OpenerFailureEndsAtOnceWithItsTextAndReleasesTheListener) {
    FakeAccountService service;
    service.reply("GET", "/api/auth/apple/start", {200, R"({"configured":true})"});
    FakeOpener opener;
    // The address is still recorded even though opening fails, which the count of two below relies
    // on.
    opener.behaviour = [](const std::string&) -> Result<void> { return fail("no browser (os error 2)"); };
    TaskRuntime runtime;
    for (BrowserSignInCommand login : {&google_login, &apple_login}) {
        auto got = sign_in(login, service.settings(), opener, runtime, 60s);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), "no browser (os error 2)");
    }
    // Both listeners' ports are free again: their redirect addresses are refused.
    auto client = HttpClient::build({.total_timeout = 2s});
    ASSERT_EQ(opener.opened().size(), 2u);
    // The loop order makes the first recorded address Google's and the second Apple's.
    const std::string google_redirect = percent_decode_lenient(callback_query_value(opener.opened()[0], "redirect_uri").value());
    const std::string apple_port(callback_query_value(opener.opened()[1], "port").value());
    // Each listener's address must fail within the client's 2 s timeout, showing nothing accepts
    // the late redirect.
    for (const std::string& address : {google_redirect + "?code=late", "http://127.0.0.1:" + apple_port + "/?ott=late"}) {
        auto answer = client->get(address);
        EXPECT_FALSE(answer.has_value()) << address;
    }
}

// The system's opener as the launcher runs it, with a stand-in xdg-open first on PATH: it
// names itself and the address it was given, then waits at the gate and ends as the case says.
class StandInXdgOpen {
public:
    // The script writes its pid and the address to a temporary file and renames it into place, so
    // a reader never sees half a record; it then silences its output, blocks reading the gate
    // FIFO, and runs script_end. Prepending the folder to PATH makes the launcher find this script
    // before the system's xdg-open.
    explicit StandInXdgOpen(const std::string& script_end) {
        // An unset PATH is saved as the empty string.
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "";
        const std::filesystem::path script = folder_.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$$\" \"$1\" > '" << started_.native() << ".new'\nmv '"
                              << started_.native() << ".new' '" << started_.native() << "'\nexec >/dev/null 2>&1\nread go < '"
                              << gate_.path().native() << "'\n" << script_end << "\n";
        // owner_all sets read, write and execute for the owner only, which makes the script
        // runnable.
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        ::setenv("PATH", (folder_.path().native() + ":" + saved_path_).c_str(), 1);
    }
    // Restores the saved PATH so later tests find the system's programs again.
    ~StandInXdgOpen() { ::setenv("PATH", saved_path_.c_str(), 1); }

    // Opening the gate lets the script's read return, after which it runs script_end.
    void let_go() { gate_.open(); }
    // The address it was given, once it has started.
    std::string opened() {
        // The record appears by rename, so once the file exists it is complete.
        EXPECT_TRUE(testing::eventually([&] { return std::filesystem::exists(started_); }));
        const std::string record = testing::read_file(started_);
        const auto first_line = record.find('\n');
        return record.substr(first_line + 1, record.size() - first_line - 2);
    }
    // A process that has ended but not been waited for keeps its /proc entry, so a missing
    // /proc/<pid> means the script both exited and was reaped; an empty record counts as not
    // ended.
    bool ended_and_reaped() {
        const std::string record = testing::read_file(started_);
        return !record.empty() && !std::filesystem::exists("/proc/" + record.substr(0, record.find('\n')));
    }

private:
    // folder_ is declared before started_, which is built from folder_'s path.
    testing::TempFolder folder_{"kelmor-stand-in-opener"};
    std::filesystem::path started_ = folder_.path() / "started";
    testing::FifoGate gate_{"kelmor-stand-in-opener-gate"};
    std::string saved_path_;
};

// A browser that fails after the opener has taken it as started (xdg-open with no browser to
// start gives up after seconds) ends the sign-in at once with the opener's text, not after its
// 300 s, and frees the listener's port; one that ends well leaves the sign-in waiting for the
// redirect, which then completes it.
TEST(BrowserSignInWait, ABrowserThatFailsLateEndsTheSignInWithTheOpenersText) {
    // Four runs: each command with a script that exits 3 and one that exits 0.
    for (BrowserSignInCommand login : {&google_login, &apple_login}) {
        for (const char* script_end : {"exit 3", "exit 0"}) {
            const bool google = login == &google_login;
            // Labels every failure in this run with its command and script end.
            SCOPED_TRACE(std::string(google ? "Google, " : "Apple, ") + script_end);
            FakeAccountService service;
            service.reply("GET", "/api/auth/apple/start", {200, R"({"configured":true})"});
            service.reply("POST", "/api/auth/google/desktop", {200, R"({"jwt":"g"})"});
            service.reply("POST", "/api/auth/apple/desktop/exchange", {200, R"({"jwt":"a"})"});
            StandInXdgOpen browser(script_end);
            // The 200 ms given to XdgOpener is the settle time named in the comment below.
            XdgOpener opener(200ms);
            TaskRuntime runtime;

            // The 300 s bound is longer than kAnswerGuard, so only an early end by the opener's
            // failure lets answer() succeed in the failing case.
            StartedSignIn started(login, service.settings(), opener, runtime, 300s);
            // The stand-in waits at its gate, so the opener can only have answered success by
            // its settle time; the starting task ends once the wait has begun.
            ASSERT_TRUE(started.task_ended().has_value());
            // opened() waits until the script has recorded its address, and the loopback port is
            // read from it.
            const int port = loopback_port_in(browser.opened());
            // While the script is held at its gate the sign-in has no answer.
            EXPECT_FALSE(started.answered());
            // Lets the script finish with the case's exit status.
            browser.let_go();

            // With exit 3 the sign-in must end with the launcher's exit status text, make no
            // exchange, and leave nothing listening on its port.
            if (std::string_view(script_end) == "exit 3") {
                auto got = started.answer();
                ASSERT_FALSE(got.has_value());
                EXPECT_EQ(got.error(), "xdg-open failed with exit status 3");
                EXPECT_TRUE(service.requests_to(google ? "/api/auth/google/desktop" : "/api/auth/apple/desktop/exchange").empty());
                auto client = HttpClient::build({.total_timeout = 2s});
                EXPECT_FALSE(client->get("http://127.0.0.1:" + std::to_string(port) + "/?code=late&ott=late").has_value())
                    << "the listener still takes the redirect";
            } else {
                // Waits until the exit-0 script is gone and reaped, so the sign-in is checked
                // after the opener has seen it succeed.
                ASSERT_TRUE(testing::eventually([&] { return browser.ended_and_reaped(); }));
                EXPECT_FALSE(started.answered());
                // The redirect sent after a successful opener still completes the sign-in.
                const std::string page = testing::exchange_raw(port, "GET /?code=c&ott=c HTTP/1.1\r\n\r\n");
                EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
                auto got = started.answer();
                ASSERT_TRUE(got.has_value()) << got.error();
                EXPECT_EQ(got->jwt, google ? "g" : "a");
            }
        }
    }
}

// ---- reply reading --------------------------------------------------------------------------

TEST(GoogleSignIn, FailureTextOfTheExchangeReply) {
    // The expected texts show the rules: the base text is error when it is a string, even empty,
    // else the fixed failure text; detail follows only if google_error or google_raw is a
    // non-empty string, as base + " [" + status + "] " + google_error + ":" +
    // google_error_description + " " + google_raw; the status is used only when it is an integer
    // within the signed 64-bit range, and 400.0, 4e2, "400" and 2^63 all become 0.
    const std::pair<const char*, const char*> cases[] = {
        {"{}", "로그인 실패"},
        {"[]", "로그인 실패"},
        {R"("jwt")", "로그인 실패"},
        {R"({"jwt":5,"error":"x"})", "x"},
        {R"({"error":""})", ""},
        {R"({"google_status":400,"google_error":"invalid_grant","google_error_description":"Bad Request"})",
         "로그인 실패 [400] invalid_grant:Bad Request "},
        {R"({"google_raw":"raw"})", "로그인 실패 [0] : raw"},
        {R"({"error":"e","google_raw":"raw","google_status":-1})", "e [-1] : raw"},
        {R"({"google_error_description":"d","google_status":500})", "로그인 실패"},
        {R"({"google_error":"","google_raw":"","google_status":500})", "로그인 실패"},
        {R"({"google_error":"g","google_status":400.0})", "로그인 실패 [0] g: "},
        {R"({"google_error":"g","google_status":4e2})", "로그인 실패 [0] g: "},
        {R"({"google_error":"g","google_status":"400"})", "로그인 실패 [0] g: "},
        {R"({"google_error":"g","google_status":9223372036854775807})", "로그인 실패 [9223372036854775807] g: "},
        {R"({"google_error":"g","google_status":9223372036854775808})", "로그인 실패 [0] g: "},
        {R"({"google_error":"g","google_status":-9223372036854775808})", "로그인 실패 [-9223372036854775808] g: "},
        {R"({"google_error":7,"google_raw":null,"error":3})", "로그인 실패"},
    };
    // Each reply is parsed and read on its own, with the reply printed on failure.
    for (const auto& [reply, text] : cases) EXPECT_EQ(google_failure_text(Json::parse(reply)), text) << reply;
}

// The verifier is 64 characters drawn from the 66-character alphabet below, and its challenge is
// 43 characters of unpadded base64url, the length that encodes a 32-byte SHA-256 digest.
TEST(GoogleSignIn, FreshVerifierOfTheSixtySixCharactersEachCall) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string verifier = make_pkce_verifier();
        ASSERT_EQ(verifier.size(), 64u);
        EXPECT_EQ(verifier.find_first_not_of(alphabet), std::string::npos) << verifier;
        const std::string challenge = pkce_challenge(verifier);
        EXPECT_EQ(challenge.size(), 43u);
        EXPECT_EQ(challenge.find_first_of("=+/"), std::string::npos);
        seen.insert(verifier);
    }
    // Twenty calls gave twenty distinct verifiers.
    EXPECT_EQ(seen.size(), 20u);
    // RFC 7636 appendix B.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// One availability check: the reply body and status the start page answers with, and the error the
// sign-in must end with.
struct AppleCase {
    std::string check_reply;
    int check_status;
    std::string expected_error;  // "" : the check lets the sign-in go on (to the browser)
};

// Only a JSON object whose configured is the literal true lets the sign-in go on, whatever the
// status (503 passes); a body that is not JSON ends with the client's decoding error.
TEST(AppleSignIn, AvailabilityNeedsTheJsonLiteralTrue) {
    const AppleCase cases[] = {
        {R"({"configured":true})", 503, ""},
        {R"({"configured":false})", 200, "apple_not_configured"},
        {R"({"configured":null})", 200, "apple_not_configured"},
        {R"({"configured":"true"})", 200, "apple_not_configured"},
        {R"({"configured":1})", 200, "apple_not_configured"},
        {R"({})", 200, "apple_not_configured"},
        {R"([true])", 200, "apple_not_configured"},
        {"<html>503</html>", 503, "error decoding response body"},
    };
    for (const auto& c : cases) {
        FakeAccountService service;
        service.reply("GET", "/api/auth/apple/start", {c.check_status, c.check_reply});
        FakeOpener opener;
        // The opener fails with "opened", so reaching the browser step ends the sign-in at once
        // with that text.
        opener.behaviour = [](const std::string&) -> Result<void> { return fail("opened"); };
        TaskRuntime runtime;
        auto got = sign_in(&apple_login, service.settings(), opener, runtime, kRedirectBound);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), c.expected_error.empty() ? "opened" : c.expected_error) << c.check_reply;
        // The browser is opened only when the check passes.
        EXPECT_EQ(opener.opened().size(), c.expected_error.empty() ? 1u : 0u) << c.check_reply;
    }
}

// The exchange reply is read whatever its status (401 here): a jwt gives a result with empty name
// and email, a string error is the failure text even when empty, a non-string error gives
// apple_login_failed, and an empty body gives the decoding error.
TEST(AppleSignIn, ExchangeReplyReading) {
    const std::pair<std::string, std::string> cases[] = {
        {R"({"jwt":"t"})", R"({"email":"","jwt":"t","name":""})"},
        {R"({"error":"expired_ott"})", "error:expired_ott"},
        {R"({"error":""})", "error:"},
        {R"({"error":false,"google_error":"g"})", "error:apple_login_failed"},
        {"", "error:error decoding response body"},
    };
    for (const auto& [reply, expected] : cases) {
        FakeAccountService service;
        apple_page_redirects(service, "?ott=tok");
        service.reply("POST", "/api/auth/apple/desktop/exchange", {401, reply});
        FakeOpener opener;
        opener.behaviour = curl_follows;
        TaskRuntime runtime;
        auto got = sign_in(&apple_login, service.settings(), opener, runtime, kRedirectBound);
        // Expected texts starting with "error:" mark failures; substr(6) drops that six-character
        // prefix.
        if (expected.starts_with("error:")) {
            ASSERT_FALSE(got.has_value()) << reply;
            EXPECT_EQ(got.error(), expected.substr(6)) << reply;
        } else {
            ASSERT_TRUE(got.has_value()) << reply << ": " << got.error();
            EXPECT_EQ(to_compact_json(got->to_json()), expected);
        }
    }
}

// ---- concurrency ----------------------------------------------------------------------------

TEST(BrowserSignInConcurrency, TwoSignInsAtOnceEachGetTheirOwnTokenAndOthersAreNotDelayed) {
    // The check passes, and each browser is sent a token naming its own port.
    FakeAccountService service;
    // Each browser's token names the port it was sent to, so a mix-up would show.
    service.on("GET", "/api/auth/apple/start", [](const RecordedRequest& r) {
        if (callback_query_value(r.target, "check")) return ScriptedReply{200, R"({"configured":true})"};
        const std::string port(callback_query_value(r.target, "port").value_or("0"));
        return testing::redirect_to("http://127.0.0.1:" + port + "/?ott=tok-" + port);
    });
    service.on("POST", "/api/auth/apple/desktop/exchange", [](const RecordedRequest& r) {
        // The exchange echoes the token back as the jwt, so each result shows which token it was
        // given.
        return ScriptedReply{200, Json{{"jwt", Json::parse(r.body)["ott"]}}.dump()};
    });
    // A reply for the unrelated password command that must not wait behind a sign-in.
    service.reply("POST", "/api/auth/password/login", {200, R"({"jwt":"pw"})"});

    // The first browser comes back only when the test lets it, once the other command and the
    // second sign-in have been answered.
    testing::FifoGate gate("kelmor-slow-browser");
    const std::string gate_path = gate.path().string();

    TaskRuntime runtime;
    FakeOpener slow_browser;
    // sh -c takes the URL as $0 and the gate path as $1; the shell blocks reading the FIFO until
    // the gate opens and then becomes curl following the URL.
    slow_browser.behaviour = [gate_path](const std::string& url) -> Result<void> {
        return spawn_detached("/bin/sh", {"-c", "read go < \"$1\"; exec /usr/bin/curl -s -L -o /dev/null --noproxy '*' \"$0\"",
                                          url, gate_path});
    };
    FakeOpener quick_browser;
    quick_browser.behaviour = curl_follows;
    const Settings settings = service.settings();

    // The slow sign-in starts first, and it is answered only after the gate opens.
    StartedSignIn slow(&apple_login, settings, slow_browser, runtime, 60s);
    // Waits until the slow sign-in has opened its browser, so it is already waiting on its
    // listener.
    ASSERT_TRUE(testing::eventually([&] { return !slow_browser.opened().empty(); })) << "the first sign-in opened no browser";
    // The first sign-in now waits for its browser; a command and a second sign-in go on.
    StartedSignIn quick(&apple_login, settings, quick_browser, runtime, 60s);
    // The password command runs on the same runtime while the slow sign-in waits; join_within
    // bounds how long the test waits for it.
    auto other_job = runtime.spawn([&] { return password_login(settings, "a@b.c", "pw"); });
    auto other = testing::join_within(other_job);
    ASSERT_TRUE(other.has_value()) << "a command waited behind a sign-in";
    // Each nested result layer must hold a value, so the command itself succeeded too.
    ASSERT_TRUE(other->has_value() && (*other)->has_value());
    // The second sign-in is answered while the first still waits at its gate.
    auto quick_result = quick.answer();
    // Only now does the slow browser's curl run and send its redirect.
    gate.open();
    auto slow_result = slow.answer();
    ASSERT_TRUE(quick_result.has_value()) << quick_result.error();
    ASSERT_TRUE(slow_result.has_value()) << slow_result.error();
    const std::string quick_port(callback_query_value(quick_browser.opened().at(0), "port").value());
    const std::string slow_port(callback_query_value(slow_browser.opened().at(0), "port").value());
    // The two sign-ins listened on different ports.
    EXPECT_NE(quick_port, slow_port);
    // Each jwt names the port of its own sign-in, so the tokens were not crossed.
    EXPECT_EQ(quick_result->jwt, "tok-" + quick_port);
    EXPECT_EQ(slow_result->jwt, "tok-" + slow_port);
}

}  // namespace
}  // namespace kelmor
