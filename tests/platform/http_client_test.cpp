// The HTTPS client against real servers on loopback: cpp-httplib over plain HTTP and over TLS
// with the test CA, and a raw socket server for the byte-exact request and for broken answers.
#include "platform/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/os.h"
#include "tests/support/streaming_host.h"
#include "update/manifest_fetch.h"

namespace kelmor {
namespace {

using namespace std::chrono_literals;

// Test data folder holding the CA, the server certificate and its key used by the TLS servers
// below.
const std::string kTlsDir = std::string(KELMOR_TEST_DATA_DIR) + "/tls";
const std::string kCaFile = kTlsDir + "/ca.pem";

// Accepts connections on 127.0.0.1 and lets a script write whatever bytes it likes, so that
// answers no real server would give (cut bodies, silence, bad redirects) can be tested.
class RawServer {
public:
    // script(fd, request head and whatever body arrived with it)
    using Script = std::function<void(int fd, const std::string& request)>;

    // Binds to port 0, so the kernel picks a free port, which getsockname then reads back. The
    // serving thread starts only after port_ is set.
    explicit RawServer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Shutting down the listener makes the blocked accept fail, so serve returns. The join still
    // waits for any script that is busy with a connection.
    ~RawServer() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Written by the serving thread, so it is read under the mutex.
    std::string last_request() {
        std::lock_guard lock(mutex_);
        return last_request_;
    }

    // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into a failed send instead of
    // SIGPIPE. The false result is how a script learns the client has left.
    static bool send_all(int fd, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Discards whatever arrives until recv reports close, error or the 60 s receive time-out set
    // in read_request.
    static void wait_for_peer_close(int fd) {
        char byte;
        while (::recv(fd, &byte, 1, 0) > 0) {
        }
    }

private:
    // Serves one connection at a time. The request is stored before the script runs and the
    // connection is closed after it, so a held-open answer delays the next accept.
    void serve() {
        while (!stopping_) {
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::string request = read_request(fd);
            {
                std::lock_guard lock(mutex_);
                last_request_ = request;
            }
            script_(fd, request);
            ::close(fd);
        }
    }

    // Reads the head and, when it announces one, the body.
    static std::string read_request(int fd) {
        std::string data;
        char buffer[65536];
        timeval tv{60, 0};  // only ends a broken client's request
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        // npos until the head is complete; then it is the head's length, plus the 4 bytes of its
        // blank line, plus the announced body length.
        std::size_t wanted = std::string::npos;
        while (data.size() < wanted) {
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            data.append(buffer, static_cast<std::size_t>(n));
            auto end = data.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                std::size_t length = 0;
                auto pos = data.find("Content-Length: ");
                // Only the exact spelling "Content-Length: " inside the head counts; otherwise the
                // body is taken as empty. A head ending at offset 100 with a length of 5 gives
                // wanted = 109.
                if (pos != std::string::npos && pos < end) length = std::stoul(data.substr(pos + 16));
                wanted = end + 4 + length;
            }
        }
        return data;
    }

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::string last_request_;
};

// Writes bytes, then either closes at once or holds the connection open until the client
// gives up (bounded by the socket's receive time-out).
RawServer::Script answer(std::string bytes, bool hold_open = false) {
    // The bytes are copied into the closure, so every connection gets the same answer; a second
    // request, such as a followed redirect or a second call, gets the same bytes again.
    return [bytes, hold_open](int fd, const std::string&) {
        RawServer::send_all(fd, bytes);
        if (hold_open) RawServer::wait_for_peer_close(fd);
    };
}

// A cpp-httplib server (plain or TLS) on a free loopback port, run on its own thread.
template <class ServerType>
class RunningServer {
public:
    template <class... Args>
    explicit RunningServer(Args&&... args) : server_(std::forward<Args>(args)...) {}
    // stop only ends a running server, which start waits for, so the join cannot hang.
    ~RunningServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    ServerType& operator*() { return server_; }
    ServerType* operator->() { return &server_; }
    void start() {
        // Picks a free loopback port and returns it, or a negative number on failure; in that case
        // the assertion returns before any thread is started.
        port_ = server_.bind_to_any_port("127.0.0.1");
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() only ends a server that is already running.
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    int port() const { return port_; }

private:
    ServerType server_;
    int port_ = 0;
    std::thread thread_;
};

// Build failures are reported to the running test with the builder's text.
HttpClient make_client(HttpClientOptions options = {}) {
    auto client = HttpClient::build(std::move(options));
    EXPECT_TRUE(client.has_value()) << client.error();
    return std::move(*client);
}

// A port on which nothing listens: bound once and released.
int closed_port() {
    // The kernel picks a free port, and the socket is closed without listening, so a connection
    // there is refused while no one else takes that port.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// ---- request bytes --------------------------------------------------------------------------

TEST(HttpClientRequest, GetSendsOnlyHostAcceptAndTheCallersHeaders) {
    // Connection: close and an exact Content-Length let the client end the exchange after the
    // 2-byte body.
    RawServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok"));
    auto client = make_client();
    auto response = client.get(server.url("/api/x?check=1"), {{"X-Extra", "1"}});
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "ok");

    const std::string request = server.last_request();
    EXPECT_TRUE(request.starts_with("GET /api/x?check=1 HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("\r\nHost: 127.0.0.1:"), std::string::npos);
    EXPECT_NE(request.find("\r\nAccept: */*\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nX-Extra: 1\r\n"), std::string::npos);
    EXPECT_EQ(request.find("User-Agent"), std::string::npos);
    EXPECT_EQ(request.find("Content-Type"), std::string::npos);
    EXPECT_EQ(request.find("Expect"), std::string::npos);
}

// The body must be compact and have its keys in sorted order, whatever order they were set in. The
// 200000-byte padding makes the request large enough that, without suppression, an Expect header
// would be sent.
TEST(HttpClientRequest, PostJsonSendsCompactSortedBodyWithJsonContentTypeAndNoExpect) {
    RawServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}"));
    auto client = make_client();
    Json body = Json::object();
    body["email"] = "a@b.c";
    body["locale"] = "ko";
    body["client"] = "native";
    body["padding"] = std::string(200000, 'x');  // large enough for curl to ask for 100-continue
    auto response = client.post_json(server.url("/api/auth/email/request"), body);
    ASSERT_TRUE(response.has_value()) << response.error();

    const std::string request = server.last_request();
    EXPECT_TRUE(request.starts_with("POST /api/auth/email/request HTTP/1.1\r\n")) << request.substr(0, 200);
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Expect"), std::string::npos);
    const std::string sent_body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(sent_body, R"({"client":"native","email":"a@b.c","locale":"ko","padding":")" + std::string(200000, 'x') + "\"}");
}

// Both a bad URL and a header that could break the request head (CR/LF, an empty name, a colon in
// the name) are refused before sending. The server only gives a request that escaped the check
// somewhere to land.
TEST(HttpClientRequest, UnusableAddressesAndHeadersAreBuilderErrors) {
    auto client = make_client();
    for (const char* url : {"", "not a url", "ftp://127.0.0.1/", "127.0.0.1:80/x", "file:///etc/passwd"}) {
        auto response = client.get(url);
        ASSERT_FALSE(response.has_value()) << url;
        EXPECT_EQ(response.error(), "builder error") << url;
    }
    RawServer server(answer("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"));
    for (const HttpHeaders& headers : {HttpHeaders{{"X-A", "1\r\nX-Injected: 2"}}, HttpHeaders{{"X-A\r\nB", "1"}},
                                       HttpHeaders{{"", "1"}}, HttpHeaders{{"X:A", "1"}}}) {
        auto response = client.get(server.url(), headers);
        ASSERT_FALSE(response.has_value());
        EXPECT_EQ(response.error(), "builder error");
    }
}

// A CA file that is missing or holds no certificates fails when the client is built, not at the
// first request.
TEST(HttpClientBuild, UnreadableExtraCaFileIsABuilderError) {
    for (const std::string& path : {kTlsDir + "/does-not-exist.pem", kTlsDir + "/README.md"}) {
        auto client = HttpClient::build({.extra_ca_file = path});
        ASSERT_FALSE(client.has_value()) << path;
        EXPECT_EQ(client.error(), "builder error");
    }
}

// ---- answers and failures -------------------------------------------------------------------

TEST(HttpClientAnswer, ErrorStatusesAreResponses) {
    // An error status still yields a response with a readable body; 11 is the byte length of
    // {"jwt":"t"}.
    RawServer server(answer("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 11\r\nConnection: close\r\n\r\n{\"jwt\":\"t\"}"));
    auto response = make_client().get(server.url());
    ASSERT_TRUE(response.has_value()) << response.error();
    EXPECT_EQ(response->status, 500);
    EXPECT_EQ(response->json().value()["jwt"], "t");
}

TEST(HttpClientAnswer, RefusedConnectionIsASendingErrorNamingTheAddressExactly) {
    const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/api/auth/password/login";
    auto response = make_client().post_json(url, Json::object());
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
}

// Time-outs of a client that is to give up: one no exchange meets, and one that an exchange
// meets only after the head has come, which on loopback takes milliseconds.
constexpr std::chrono::milliseconds kNeverMet = 60s;
// Long enough for the head to arrive first; used where the client is expected to fail only after
// the head.
constexpr std::chrono::milliseconds kAfterTheHead = 5s;

struct BrokenAnswerCase {
    const char* name;
    std::string bytes;
    bool hold_open;
    const char* expected_kind;  // "sending" or "decoding"
};

// A failure before a complete final head is a sending error; one after it is a decoding error. A
// 100 Continue is interim and gives no final head. With the redirect head, the follow-up request
// gets no head before the time-out.
TEST(HttpClientAnswer, FailuresBeforeTheHeadAreSendingErrorsAndAfterItDecodingErrors) {
    const BrokenAnswerCase cases[] = {
        {"closed without answer", "", false, "sending"},
        {"silent until the time-out", "", true, "sending"},
        {"garbage instead of a head", "hello\r\n\r\n", false, "sending"},
        {"redirect head then silence", "HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", true, "sending"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"jwt\":", false, "decoding"},
        {"body stalls until the time-out", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{", true, "decoding"},
        {"chunked body cut", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", false, "decoding"},
        {"interim head then silence", "HTTP/1.1 100 Continue\r\n\r\n", true, "sending"},
    };
    for (const auto& c : cases) {
        RawServer server(answer(c.bytes, c.hold_open));
        // Only an answer held open ends by the time-out; one that closes must not meet it, and
        // one whose head is to come first must not meet it before the head.
        const bool head_comes_first = c.hold_open && std::string(c.expected_kind) == "decoding";
        // A closing answer gets 60 s, which it must never meet. A held-open answer expected to
        // fail while decoding gets 5 s, so its head comes first. Any other held-open answer gets 1
        // s.
        const std::chrono::milliseconds time_out = !c.hold_open ? kNeverMet : head_comes_first ? kAfterTheHead : 1000ms;
        auto client = make_client({.total_timeout = time_out});
        const std::string url = server.url("/x?y=1");
        auto response = client.get(url);
        ASSERT_FALSE(response.has_value()) << c.name;
        const std::string expected = std::string(c.expected_kind) == "sending"
                                         ? "error sending request for url (" + url + ")"
                                         : "error decoding response body";
        EXPECT_EQ(response.error(), expected) << c.name;

        // A caller that decides by the status still gets it when only the body broke off.
        auto head_first = client.post_json_head_first(url, Json::object());
        if (std::string(c.expected_kind) == "sending") {
            ASSERT_FALSE(head_first.has_value()) << c.name;
            EXPECT_EQ(head_first.error(), expected) << c.name;
        } else {
            ASSERT_TRUE(head_first.has_value()) << c.name << ": " << head_first.error();
            EXPECT_EQ(head_first->status, 200) << c.name;
            EXPECT_EQ(head_first->json().error(), "error decoding response body") << c.name;
        }
    }
}

TEST(HttpClientAnswer, TimeOutCoversTheWholeExchange) {
    // The head arrives at once, then the body trickles a byte at a time for far longer than the
    // time-out: a per-read time-out would never fire, so only a time-out over the whole
    // exchange makes the client leave while the server is still sending.
    std::atomic<bool> client_left{false};
    // One byte every 50 ms would need about 5000 s for the announced 100000 bytes. A failed send
    // means the client closed the connection.
    RawServer server([&](int fd, const std::string&) {
        RawServer::send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
        const auto bound = std::chrono::steady_clock::now() + 60s;  // only ends a broken run
        while (std::chrono::steady_clock::now() < bound) {
            if (!RawServer::send_all(fd, "x")) {
                client_left = true;
                return;
            }
            std::this_thread::sleep_for(50ms);
        }
    });
    auto client = make_client({.total_timeout = kAfterTheHead});
    auto response = client.get(server.url());
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "error decoding response body");
    // The server's thread notices the client has gone only on its next send, so this waits for it.
    const auto bound = std::chrono::steady_clock::now() + 60s;
    while (!client_left && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(client_left) << "the body ran to its end or the server gave up first";
}

// ---- the bound on the body ------------------------------------------------------------------

using testing::ok_head;
using testing::StreamedAnswer;
using testing::StreamingHost;
using testing::Transport;

// 256 KiB, that is 262144 bytes.
constexpr std::size_t kBodyLimit = std::size_t{256} << 10;

// One chunk whose size line is in hex, followed by the zero-size last chunk; 262144 bytes give
// "40000\r\n".
std::string chunked(const std::string& body) {
    char size_line[32];
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", body.size());
    return size_line + body + "\r\n0\r\n\r\n";
}

struct BodyBoundCase {
    const char* name;
    StreamedAnswer answer;
    std::optional<std::size_t> read;  // the body is read whole, of this size; nullopt: refused
    bool refused_with_the_head = false;  // the client goes before any of the body is sent
    bool endless = false;                // the client goes once the bound is passed
};

class HttpClientBodyBound : public ::testing::TestWithParam<Transport> {};

INSTANTIATE_TEST_SUITE_P(PlainAndTls, HttpClientBodyBound, ::testing::Values(Transport::plain, Transport::tls),
                         [](const auto& info) { return info.param == Transport::tls ? "Tls" : "Plain"; });

TEST_P(HttpClientBodyBound, ABodyUpToTheBoundIsReadAndALongerOneIsRefusedAsSoonAsItShows) {
    using Body = StreamedAnswer::Body;
    const std::string at_bound(kBodyLimit, 'b');
    const std::string over_bound(kBodyLimit + 1, 'b');
    const auto length = [](std::size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; };
    const std::string chunked_lines = "Transfer-Encoding: chunked\r\n";
    const std::string close_line = "Connection: close\r\n";
    // The guard is where the host stops an endless body itself; a client that reaches it has not
    // kept to the bound.
    constexpr std::size_t guard = std::size_t{128} << 20;
    // The oversized Content-Length must be refused from the head alone, before any body is sent.
    // When both headers are present, chunked framing governs, so the small Content-Length does not
    // end the endless body.
    const BodyBoundCase cases[] = {
        {"Content-Length at the bound", {ok_head(length(kBodyLimit)), Body::given, at_bound}, kBodyLimit},
        {"Content-Length one over the bound", {ok_head(length(kBodyLimit + 1)), Body::given, over_bound}, std::nullopt},
        {"Content-Length over the bound, the body held back", {ok_head(length(kBodyLimit + 1)), Body::withheld},
         std::nullopt, true},
        {"Content-Length of more than any number", {ok_head("Content-Length: 99999999999999999999999\r\n"), Body::withheld},
         std::nullopt, true},
        {"chunked, at the bound", {ok_head(chunked_lines), Body::given, chunked(at_bound)}, kBodyLimit},
        {"chunked, one over the bound", {ok_head(chunked_lines), Body::given, chunked(over_bound)}, std::nullopt},
        {"chunked without end", {ok_head(chunked_lines), Body::endless, "", true, guard}, std::nullopt, false, true},
        {"no length, ended by the connection, at the bound", {ok_head(close_line), Body::given, at_bound}, kBodyLimit},
        {"no length, without end", {ok_head(close_line), Body::endless, "", false, guard}, std::nullopt, false, true},
        {"chunked without end behind a small Content-Length",
         {ok_head(length(10) + chunked_lines), Body::endless, "", true, guard}, std::nullopt, false, true},
    };
    for (const auto& c : cases) {
        StreamingHost host(GetParam(), c.answer);
        auto client = make_client({.extra_ca_file = host.ca_file(), .max_body_size = kBodyLimit});
        auto got = client.get(host.url("/file"));
        // A caller that decides by the status still gets it when the body is refused.
        auto head_first = client.post_json_head_first(host.url("/call"), Json::object());
        ASSERT_TRUE(head_first.has_value()) << c.name << ": " << head_first.error();
        EXPECT_EQ(head_first->status, 200) << c.name;
        if (c.read) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
            EXPECT_EQ(got->body, std::string(*c.read, 'b')) << c.name;
            EXPECT_FALSE(head_first->body_error.has_value()) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(got.error(), "error decoding response body") << c.name;
            EXPECT_EQ(head_first->json().error(), "error decoding response body") << c.name;
            // Even a refused body keeps no more than the bound.
            EXPECT_LE(head_first->body.size(), kBodyLimit) << c.name;
        }
        for (const auto& outcome : host.outcomes(2)) {
            if (c.refused_with_the_head) {
                EXPECT_TRUE(outcome.client_left) << c.name << ": the client waited for the body";
                EXPECT_EQ(outcome.body_bytes_sent, 0u) << c.name;
            }
            if (c.endless) {
                EXPECT_TRUE(outcome.client_left) << c.name << ": the client read to the host's guard";
                EXPECT_GE(outcome.body_bytes_sent, kBodyLimit) << c.name;
                // Once past the bound, the client must leave within the in-flight allowance, so it
                // stopped soon after the bound rather than reading on.
                EXPECT_LT(outcome.body_bytes_sent, kBodyLimit + testing::kInFlightBound) << c.name;
            }
        }
    }
}

// ---- redirects ------------------------------------------------------------------------------

TEST(HttpClientRedirect, FollowsARealRedirectChainAndAPostBecomesAGetOn303) {
    // The chain runs 302 to 301 to a 200. /end has only a GET handler, so arriving there after the
    // 303 shows the POST was turned into a GET.
    RunningServer<httplib::Server> server;
    server->Get("/start", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/middle", 302); });
    server->Get("/middle", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/end", 301); });
    server->Get("/end", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"arrived":true})", "application/json");
    });
    server->Post("/login", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/end", 303); });
    server.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());

    auto client = make_client();
    auto got = client.get(base + "/start");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->json().value()["arrived"], true);

    auto posted = client.post_json(base + "/login", Json::object());
    ASSERT_TRUE(posted.has_value()) << posted.error();
    EXPECT_EQ(posted->status, 200);
    EXPECT_EQ(posted->json().value()["arrived"], true);
}

// A redirect loop and redirects to ftp or file URLs all fail as redirect errors naming the first
// URL.
TEST(HttpClientRedirect, EndlessOrUnfollowableRedirectsAreRedirectErrors) {
    RunningServer<httplib::Server> server;
    server->Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
    server->Get("/ftp", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("ftp://127.0.0.1/file", 302);
    });
    server->Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd", 302);
    });
    server.start();
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    auto client = make_client();
    for (const char* path : {"/loop", "/ftp", "/file"}) {
        auto response = client.get(base + path);
        ASSERT_FALSE(response.has_value()) << path;
        EXPECT_EQ(response.error(), "error following redirect for url (" + base + path + ")");
    }
}

// A followed redirect whose target refuses the connection is reported as a sending error, naming
// the URL first asked for.
TEST(HttpClientRedirect, RedirectToAClosedPortIsASendingError) {
    const std::string target = "http://127.0.0.1:" + std::to_string(closed_port()) + "/";
    RawServer server(answer("HTTP/1.1 302 Found\r\nLocation: " + target + "\r\nContent-Length: 0\r\n\r\n"));
    const std::string url = server.url("/go");
    auto response = make_client().get(url);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "error sending request for url (" + url + ")");
}

// ---- TLS ------------------------------------------------------------------------------------

class HttpClientTls : public ::testing::Test {
protected:
    void SetUp() override {
        // is_valid is false when the certificate or key could not be loaded.
        ASSERT_TRUE(server->is_valid());
        server->Get("/hello", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"tls":true})", "application/json");
        });
        server->Get("/bounce", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello", 307); });
        server.start();
    }
    std::string url(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(server.port()) + path;
    }
    // Constructed from the certificate and key files before SetUp runs.
    RunningServer<httplib::SSLServer> server{(kTlsDir + "/server.pem").c_str(), (kTlsDir + "/server.key").c_str()};
};

TEST_F(HttpClientTls, TrustsTheExtraCaForBothNamesOfTheCertificateAndFollowsRedirects) {
    auto client = make_client({.extra_ca_file = kCaFile});
    // Both names must be trusted; /bounce also checks that a 307 is followed over TLS.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        for (const char* path : {"/hello", "/bounce"}) {
            auto response = client.get(url(host, path));
            ASSERT_TRUE(response.has_value()) << host << path << ": " << response.error();
            EXPECT_EQ(response->json().value()["tls"], true);
        }
    }
}

TEST_F(HttpClientTls, UntrustedCertificateIsASendingError) {
    // Without the test CA only the system roots are trusted, and they do not know it.
    auto client = make_client();
    const std::string address = url("127.0.0.1", "/hello");
    auto response = client.get(address);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "error sending request for url (" + address + ")");
}

TEST_F(HttpClientTls, PlainHttpToATlsPortIsASendingError) {
    const std::string address = "http://127.0.0.1:" + std::to_string(server.port()) + "/hello";
    // The 2 s time-out bounds the wait on a TLS server that may not answer a plaintext request.
    auto response = make_client({.total_timeout = 2000ms, .extra_ca_file = kCaFile}).get(address);
    ASSERT_FALSE(response.has_value());
    EXPECT_EQ(response.error(), "error sending request for url (" + address + ")");
}

// ---- the protocol offered over TLS ----------------------------------------------------------

// Takes one connection on 127.0.0.1 and keeps the first TLS record the client sends (its
// ClientHello), then closes it unanswered, so the client's request fails.
class ClientHelloCatcher {
public:
    ClientHelloCatcher() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 4);
        socklen_t len = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The future is taken before the thread starts, so set_value cannot run before it exists.
        hello_ = caught_.get_future();
        thread_ = std::thread([this] { catch_one(); });
    }
    // Shutdown wakes an accept that never got a client, so catch_one still sets the value and the
    // join returns.
    ~ClientHelloCatcher() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    // The record, or "" when none came within the guard.
    std::string hello() {
        // Waits at most 60 s for the record.
        return hello_.wait_for(60s) == std::future_status::ready ? hello_.get() : std::string();
    }

private:
    void catch_one() {
        const int fd = ::accept(listener_, nullptr, nullptr);
        std::string record;
        if (fd >= 0) {
            timeval guard{60, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
            auto read_exactly = [&](std::size_t count) {
                char buffer[4096];
                while (count > 0) {
                    const ssize_t n = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
                    if (n <= 0) return false;
                    record.append(buffer, static_cast<std::size_t>(n));
                    count -= static_cast<std::size_t>(n);
                }
                return true;
            };
            // A record header is 5 bytes, with the body length in bytes 3 and 4, high byte first:
            // 0x01 then 0x00 would ask for 256 more bytes.
            if (read_exactly(5)) {
                read_exactly((static_cast<unsigned char>(record[3]) << 8) | static_cast<unsigned char>(record[4]));
            }
            ::close(fd);
        }
        caught_.set_value(record);
    }

    int listener_ = -1;
    int port_ = 0;
    std::promise<std::string> caught_;
    std::future<std::string> hello_;
    std::thread thread_;
};

// The protocol names of the ALPN extension of a ClientHello record; nullopt when the bytes are
// no ClientHello or it has no such extension.
std::optional<std::vector<std::string>> alpn_offered(std::string_view record) {
    // take reads count bytes high-first and advances. After any overrun ok stays false, every
    // later take returns 0, and at stops moving. Fields with a length prefix are skipped by adding
    // that prefix to at.
    std::size_t at = 0;
    bool ok = true;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(record[i]); };
    auto take = [&](std::size_t count) {
        if (!ok || at > record.size() || record.size() - at < count) ok = false;
        std::size_t value = 0;
        for (std::size_t i = 0; ok && i < count; ++i) value = (value << 8) | byte(at + i);
        if (ok) at += count;
        return value;
    };
    if (take(1) != 0x16) return std::nullopt;  // handshake record
    take(4);                                     // version, length
    if (take(1) != 0x01) return std::nullopt;   // ClientHello
    take(3 + 2 + 32);                            // length, version, random
    at += take(1);                               // session id
    at += take(2);                               // cipher suites
    at += take(1);                               // compression methods
    const std::size_t extensions_end = at + take(2);
    // Every extension other than ALPN is skipped by its length; the first ALPN one decides the
    // result.
    while (ok && at < extensions_end) {
        const std::size_t type = take(2);
        const std::size_t length = take(2);
        if (type != 0x0010) {
            at += length;
            continue;
        }
        std::vector<std::string> names;
        const std::size_t list_end = at + take(2);
        while (ok && at < list_end) {
            const std::size_t name_length = take(1);
            // Each name's length is checked against the bytes left before copying.
            if (!ok || at > record.size() || record.size() - at < name_length) return std::nullopt;
            names.emplace_back(record.substr(at, name_length));
            at += name_length;
        }
        return ok ? std::optional(names) : std::nullopt;
    }
    return std::nullopt;
}

// The first two blocks must offer only http/1.1. The third is a control: curl offering h2 first
// shows that the catcher and the parser do read what a client sends.
TEST(HttpClientAlpn, EveryRequestOffersOnlyHttp11) {
    const std::vector<std::string> only_http11{"http/1.1"};
    {
        // The manifest request, as the update check makes it.
        ClientHelloCatcher catcher;
        Settings settings;
        settings.update_manifest_url = "https://127.0.0.1:" + std::to_string(catcher.port()) + "/launcher/portable-latest.json";
        auto manifest = fetch_manifest(settings, 30s);
        ASSERT_FALSE(manifest.has_value());
        // fetch_manifest adds a t query to the URL, so only the start of the error is fixed.
        EXPECT_TRUE(manifest.error().starts_with("error sending request for url (" + settings.update_manifest_url + "?t="))
            << manifest.error();
        EXPECT_EQ(alpn_offered(catcher.hello()), only_http11);
    }
    {
        // A JSON POST, as every account-service call makes it.
        ClientHelloCatcher catcher;
        auto posted = make_client({.total_timeout = 30s}).post_json(
            "https://127.0.0.1:" + std::to_string(catcher.port()) + "/api/auth/password/login", Json::object());
        ASSERT_FALSE(posted.has_value());
        EXPECT_EQ(alpn_offered(catcher.hello()), only_http11);
    }
    {
        // The catcher reads what a client offers: curl, left to itself, offers h2 first.
        ClientHelloCatcher catcher;
        ASSERT_TRUE(spawn_detached("/usr/bin/curl", {"-s", "-o", "/dev/null", "--max-time", "30", "--noproxy", "*",
                                                     "https://127.0.0.1:" + std::to_string(catcher.port()) + "/"})
                        .has_value());
        EXPECT_EQ(alpn_offered(catcher.hello()), (std::vector<std::string>{"h2", "http/1.1"}));
    }
}

// ---- body as JSON ---------------------------------------------------------------------------

TEST(HttpResponseJson, AcceptsExactlyOneValueWithSurroundingWhitespace) {
    struct Case {
        std::string body;
        bool accepted;
    };
    // Exactly one JSON value with only JSON whitespace around it is accepted, and strings must be
    // valid UTF-8. A BOM, a form feed, a NUL or a trailing second value are refused.
    const Case cases[] = {
        {R"({"jwt":"t"})", true},
        {" \t\r\n{\"a\":1}\n ", true},
        {"null", true},
        {"\"text\"", true},
        {"[1,2]", true},
        {"\"\xEC\x95\x88\"", true},  // valid UTF-8 (안)
        {"", false},
        {"   ", false},
        {"<html><body>502</body></html>", false},
        {"{} x", false},
        {"{}{}", false},
        {"[1] [2]", false},
        {"{\"a\":1", false},
        {"\"\xFF\"", false},                 // invalid UTF-8 inside a string
        {"\"\xED\xA0\x80\"", false},         // an encoded surrogate is no UTF-8
        {"\"\\ud800\"", false},              // a lone surrogate escape
        {"\xEF\xBB\xBF{}", false},           // a byte-order mark is no whitespace
        {"{\"a\":1,}", false},
        {"/* c */ {}", false},
        {"{'a':1}", false},
        {"\x0c{}", false},                   // form feed is no JSON whitespace
        {std::string("{\"jwt\":\"t\"}\0", 12), false},             // a NUL is no end of the body
        {std::string("{\"jwt\":\"t\"}\0{\"jwt\":\"u\"}", 23), false},
        {"{\"jwt\":\"t\"}\x01", false},
    };
    for (const auto& c : cases) {
        HttpResponse response{200, c.body};
        auto parsed = response.json();
        EXPECT_EQ(parsed.has_value(), c.accepted) << "body: " << c.body;
        if (!parsed) {
            // Every refusal gives the same text as a body cut off in transit.
            EXPECT_EQ(parsed.error(), "error decoding response body");
        }
    }
}

}  // namespace
}  // namespace kelmor
