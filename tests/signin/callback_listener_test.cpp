// The one-request loopback listener, spoken to over raw sockets: whatever form the first
// request has, it gets the result page at once and its value is handed over; nothing else is
// ever answered.
#include "signin/callback_listener.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "platform/http_client.h"
#include "platform/task_runtime.h"
#include "platform/text.h"
#include "signin/signin_result_page.h"
#include "tests/support/raw_http.h"
#include "tests/support/sleeping_call.h"

namespace kelmor {
namespace {

using namespace std::chrono_literals;
using testing::connect_loopback;
using testing::read_to_end;
using testing::send_all;

// Bounds every wait for a value: only there so that a broken build ends instead of hanging.
constexpr auto kValueGuard = 120s;

struct ParsedAnswer {
    bool complete = false;  // a head that ends with an empty line came
    std::string status_line;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

ParsedAnswer parse_answer(const std::string& bytes) {
    ParsedAnswer parsed;
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) return parsed;
    parsed.complete = true;
    parsed.body = bytes.substr(head_end + 4);
    std::string_view head(bytes.data(), head_end + 2);
    auto take_line = [&head] {
        const auto end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        return line;
    };
    parsed.status_line = take_line();
    while (!head.empty()) {
        const std::string_view line = take_line();
        const auto colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        if (value.starts_with(' ')) value.remove_prefix(1);
        parsed.headers.emplace_back(line.substr(0, colon), value);
    }
    return parsed;
}

// The result page of that Accept-Language value, with status 200 and only the headers the
// server adds by itself, each once: one content type (the page's), the length, the date, and
// one "Connection: close".
void expect_result_page(const std::string& bytes, const std::string& accept_language, const std::string& lang,
                        const std::string& label) {
    const ParsedAnswer answer = parse_answer(bytes);
    ASSERT_TRUE(answer.complete) << label << ": " << bytes.substr(0, 200);
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK") << label;
    std::multiset<std::string> names;
    std::map<std::string, std::string> values;
    for (const auto& [name, value] : answer.headers) {
        names.insert(ascii_lowercase(name));
        values[ascii_lowercase(name)] = value;
    }
    EXPECT_EQ(names, (std::multiset<std::string>{"connection", "content-length", "content-type", "date"})) << label;
    EXPECT_EQ(values["content-type"], "text/html; charset=utf-8") << label;
    EXPECT_EQ(values["connection"], "close") << label;
    EXPECT_EQ(values["content-length"], std::to_string(answer.body.size())) << label;
    EXPECT_TRUE(std::regex_match(values["date"],
                                 std::regex(R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \d{4} \d\d:\d\d:\d\d GMT)")))
        << label << ": " << values["date"];
    EXPECT_EQ(answer.body, signin_result_page(accept_language)) << label;
    EXPECT_NE(answer.body.find("<html lang=\"" + lang + "\">"), std::string::npos) << label;
}

bool refused(int port) {
    const int fd = connect_loopback(port);
    if (fd < 0) return true;
    ::close(fd);
    return false;
}

struct FirstRequestCase {
    const char* name;
    CallbackListenerBody body;
    std::vector<std::string> pieces;  // the request, sent piece after piece on one connection
    std::string value;                // handed over
    std::string accept_language;      // the raw value the page is made of
    std::string lang;                 // the page's language
};

TEST(CallbackListener, AnyFirstRequestGetsThePageAtOnceAndHandsItsValueOver) {
    const std::string long_value(60 * 1024, 'v');
    const FirstRequestCase cases[] = {
        {"decoded Google code", &google_callback_listener,
         {"GET /?code=4%2F0Ab&scope=email HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, "4/0Ab", "", "en"},
        {"Google code not UTF-8 once decoded", &google_callback_listener, {"GET /?code=%FF HTTP/1.1\r\n\r\n"}, "%FF", "", "en"},
        {"Apple token undecoded", &apple_callback_listener, {"GET /?ott=4%2F0Ab HTTP/1.1\r\n\r\n"}, "4%2F0Ab", "", "en"},
        {"no question mark", &apple_callback_listener, {"GET /done HTTP/1.1\r\n\r\n"}, "", "", "en"},
        {"two question marks: the query ends at the second", &apple_callback_listener,
         {"GET /cb?a=1?ott=2 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}, "", "", "en"},
        {"two question marks after the value", &apple_callback_listener, {"GET /?ott=1?ott=2 HTTP/1.1\r\n\r\n"}, "1", "", "en"},
        {"a question mark after a Google code", &google_callback_listener, {"GET /?code=4%2F0Ab?x=y HTTP/1.1\r\n\r\n"}, "4/0Ab", "", "en"},
        {"an unknown method token", &apple_callback_listener, {"BREW /?ott=tea HTTP/1.1\r\n\r\n"}, "tea", "", "en"},
        {"HEAD", &apple_callback_listener, {"HEAD /?ott=h HTTP/1.1\r\n\r\n"}, "h", "", "en"},
        {"POST with a body", &apple_callback_listener,
         {"POST /?ott=p HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"}, "p", "", "en"},
        {"POST with a 100 KiB body, still unread when the answer goes out", &apple_callback_listener,
         {"POST /?ott=big HTTP/1.1\r\nContent-Length: 102400\r\n\r\n", std::string(100 * 1024, 'b')}, "big", "", "en"},
        {"a 60 KiB target", &apple_callback_listener, {"GET /?ott=" + long_value + " HTTP/1.1\r\n\r\n"}, long_value, "", "en"},
        {"a blank inside the target", &apple_callback_listener, {"GET /?ott=a b HTTP/1.1\r\n\r\n"}, "a b", "", "en"},
        {"HTTP/1.0 without headers", &apple_callback_listener, {"GET /?ott=old HTTP/1.0\r\n\r\n"}, "old", "", "en"},
        {"bare line feeds, an empty line first", &apple_callback_listener,
         {"\r\nGET /?ott=lf HTTP/1.1\nHost: 127.0.0.1\nAccept-Language: zh-TW\n\n"}, "lf", "zh-TW", "zh"},
        {"the head in pieces", &apple_callback_listener,
         {"GE", "T /?ott=pie", "ces HTTP/1.1\r\nAccept-Lang", "uage: ja\r", "\n\r", "\n"}, "pieces", "ja", "ja"},
        {"the first of two Accept-Language headers", &apple_callback_listener,
         {"GET /?ott=x HTTP/1.1\r\nAccept-Language: ko-KR,ko;q=0.9\r\naccept-language: en\r\n\r\n"}, "x", "ko-KR,ko;q=0.9", "ko"},
        {"an empty first Accept-Language", &apple_callback_listener,
         {"GET /?ott=x HTTP/1.1\r\nAccept-Language:\r\nAccept-Language: ja\r\n\r\n"}, "x", "", "en"},
        {"a percent-encoded Accept-Language, never decoded", &apple_callback_listener,
         {"GET /?ott=x HTTP/1.1\r\nAccept-Language: %6B%6F-KR\r\n\r\n"}, "x", "%6B%6F-KR", "en"},
        {"Accept-Language in capitals, blanks around its value", &apple_callback_listener,
         {"GET /?ott=x HTTP/1.1\r\nACCEPT-LANGUAGE: \t ja \t\r\n\r\n"}, "x", "ja", "ja"},
        {"a name with a blank before the colon is another header", &apple_callback_listener,
         {"GET /?ott=x HTTP/1.1\r\nAccept-Language : ja\r\n\r\n"}, "x", "", "en"},
    };
    for (const auto& c : cases) {
        auto listener = CallbackListener::start(c.body);
        ASSERT_TRUE(listener.has_value()) << listener.error();
        const int port = listener->port();
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0) << c.name;
        for (const std::string& piece : c.pieces) ASSERT_TRUE(send_all(fd, piece)) << c.name;

        const auto value = wait_for_callback(listener->receiver(), kValueGuard);
        ASSERT_TRUE(value.has_value()) << c.name;
        EXPECT_EQ(*value, c.value) << c.name;
        // The answer was written before the value was handed over, and the port closed.
        EXPECT_TRUE(refused(port)) << c.name;
        const std::string answered = read_to_end(fd);
        ::close(fd);
        expect_result_page(answered, c.accept_language, c.lang, c.name);
    }
}

TEST(CallbackListener, OnlyTheFirstRequestIsAnsweredAndTheOtherConnectionsCloseUnanswered) {
    auto listener = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(listener.has_value());
    const int port = listener->port();
    // A spare connection that stays silent (browsers open such), and one whose head is unfinished.
    const int idle = connect_loopback(port);
    const int unfinished = connect_loopback(port);
    ASSERT_GE(idle, 0);
    ASSERT_GE(unfinished, 0);
    ASSERT_TRUE(send_all(unfinished, "GET /?ott=late HTTP/1.1\r\n"));
    const int first = connect_loopback(port);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(send_all(first, "GET /?ott=first HTTP/1.1\r\n\r\n"));

    EXPECT_EQ(wait_for_callback(listener->receiver(), kValueGuard).value(), "first");
    expect_result_page(read_to_end(first), "", "en", "first");
    // The others finish their requests now and get nothing, not even a status line.
    send_all(unfinished, "\r\n");
    send_all(idle, "GET /?ott=second HTTP/1.1\r\n\r\n");
    EXPECT_EQ(read_to_end(unfinished), "");
    EXPECT_EQ(read_to_end(idle), "");
    EXPECT_TRUE(refused(port));
    for (int fd : {idle, unfinished, first}) ::close(fd);
}

TEST(CallbackListener, ConnectionsWithoutARequestAreClosedAndTheListenerGoesOnWaiting) {
    auto listener = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(listener.has_value());
    const int port = listener->port();
    const int gone = connect_loopback(port);  // closes without a byte
    ASSERT_GE(gone, 0);
    ::close(gone);
    const char* const no_request_lines[] = {
        "hello\r\n\r\n",          // one word
        "GET /?ott=x\r\n\r\n",    // no version
        "GET  HTTP/1.1\r\n\r\n",  // no target
        " /?ott=x HTTP/1.1\r\n\r\n",  // no method
        "GET /?ott=x FTP/1.0\r\n\r\n",  // no HTTP version
    };
    for (const char* bytes : no_request_lines) {
        const int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, bytes));
        EXPECT_EQ(read_to_end(fd), "") << bytes;  // closed without an answer
        ::close(fd);
    }
    EXPECT_EQ(testing::exchange_raw(port, "GET /?ott=real HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(wait_for_callback(listener->receiver(), kValueGuard).value(), "real");
}

TEST(CallbackListener, AHeadOverTheBoundIsClosedUnansweredAndTheWaitGoesOn) {
    auto listener = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(listener.has_value());
    const int port = listener->port();
    const int fd = connect_loopback(port);
    ASSERT_GE(fd, 0);
    // The listener stops reading once the head outgrows its bound, so the send may fail.
    send_all(fd, "GET /?ott=x HTTP/1.1\r\nX-Filler: " + std::string(kLoopbackRequestHeadBound, 'f'));
    EXPECT_EQ(read_to_end(fd), "");
    ::close(fd);
    const std::string answered = testing::exchange_raw(port, "GET /?ott=real HTTP/1.1\r\n\r\n");
    EXPECT_EQ(wait_for_callback(listener->receiver(), kValueGuard).value(), "real");
    expect_result_page(answered, "", "en", "after a head over the bound");
}

// Lets this process hold at least count descriptors (as far as the hard limit allows).
void allow_open_files(rlim_t count) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur >= count) return;
    limit.rlim_cur = std::min(count, limit.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, count) << "the hard limit on open files is too low for this test";
}

// Connections to a port that never send a byte, held open until the end of the test; any
// local process can open such.
class IdleConnections {
public:
    explicit IdleConnections(int port) : port_(port) {}
    ~IdleConnections() {
        for (int fd : fds_) ::close(fd);
    }
    IdleConnections(const IdleConnections&) = delete;
    IdleConnections& operator=(const IdleConnections&) = delete;

    // Opens count more; a connection refused (the port has closed) is not held.
    void open(int count) {
        for (int i = 0; i < count; ++i) {
            const int fd = connect_loopback(port_);
            if (fd >= 0) fds_.push_back(fd);
        }
    }
    std::size_t held() const { return fds_.size(); }

private:
    int port_;
    std::vector<int> fds_;
};

constexpr int kIdleCrowd = 1000;

TEST(CallbackListener, AThousandIdleConnectionsHeldLeaveRoomForTheBrowsersRequest) {
    ASSERT_NO_FATAL_FAILURE(allow_open_files(kIdleCrowd + 256));
    auto listener = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(listener.has_value());
    const int port = listener->port();
    IdleConnections idle(port);
    idle.open(kIdleCrowd);
    ASSERT_EQ(idle.held(), static_cast<std::size_t>(kIdleCrowd));

    const auto started = std::chrono::steady_clock::now();
    const std::string answered = testing::exchange_raw(port, "GET /?ott=real HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started);
    std::cout << "[ figure   ] with " << kIdleCrowd << " idle connections held, the request was answered "
              << took.count() << " ms after it began to connect\n";
    expect_result_page(answered, "", "en", "amid idle connections");
    EXPECT_EQ(wait_for_callback(listener->receiver(), kValueGuard).value(), "real");
}

TEST(CallbackListener, IdleConnectionsThatKeepComingWhileTheRequestIsSentLeaveItAnswered) {
    ASSERT_NO_FATAL_FAILURE(allow_open_files(kIdleCrowd + 256));
    auto listener = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(listener.has_value());
    const int port = listener->port();
    IdleConnections idle(port);
    idle.open(100);  // more than the listener holds at once
    const int browser = connect_loopback(port);
    ASSERT_GE(browser, 0);
    // Idle connections arrive between the connection and its first byte, between the pieces of
    // its head, and after it: a few before the head is whole, since as many as the listener
    // holds would push out a connection that is still silent, and any number after.
    idle.open(4);
    ASSERT_TRUE(send_all(browser, "GET /?ott=amid HTTP/1.1\r\n"));
    idle.open(4);
    ASSERT_TRUE(send_all(browser, "Host: 127.0.0.1\r\n\r\n"));
    idle.open(kIdleCrowd);  // those after the answer find the port closed
    const std::string answered = read_to_end(browser);
    ::close(browser);
    expect_result_page(answered, "", "en", "idle connections coming meanwhile");
    EXPECT_EQ(wait_for_callback(listener->receiver(), kValueGuard).value(), "amid");
}

TEST(CallbackListener, AnyMethodAndARealClientGetThePage) {
    auto listener = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(listener.has_value());
    auto client = HttpClient::build();
    ASSERT_TRUE(client.has_value());
    auto answer = client->post_json("http://127.0.0.1:" + std::to_string(listener->port()) + "/?ott=x", Json::object());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_EQ(wait_for_callback(listener->receiver(), kValueGuard).value(), "x");
}

TEST(CallbackListener, WaitTimesOutWithItsBoundAndAnAbandonedListenerReleasesItsPort) {
    int port = 0;
    {
        auto listener = CallbackListener::start(&google_callback_listener);
        ASSERT_TRUE(listener.has_value());
        port = listener->port();
        const auto started = std::chrono::steady_clock::now();
        auto value = wait_for_callback(listener->receiver(), 200ms);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), ReceiveFailure::timed_out);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    }
    // Dropping the listener returns once its port is closed.
    EXPECT_TRUE(refused(port));
}

// Whether the sender goes before the wait or while it waits, the wait ends as closed, not at
// its bound: a wait that slept on would end as timed out.
TEST(CallbackListener, SenderGoneWithoutTextIsTheClosedFailureAtOnce) {
    {
        SCOPED_TRACE("gone before the wait");
        auto [sender, receiver] = make_text_channel();
        { const TextSender gone = std::move(sender); }
        auto value = wait_for_callback(receiver, 60s);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), ReceiveFailure::closed);
    }
    {
        SCOPED_TRACE("gone during the wait");
        auto [sender, receiver] = make_text_channel();
        std::promise<std::filesystem::path> waiter;
        auto waiting_thread = waiter.get_future();
        auto value = std::async(std::launch::async, [&waiter, receiver = receiver] {
            waiter.set_value(testing::calling_thread());
            return wait_for_callback(receiver, 60s);
        });
        ASSERT_TRUE(testing::wait_until_sleeping_in(waiting_thread.get(), SYS_futex))
            << "the wait did not begin";
        { const TextSender gone = std::move(sender); }
        ASSERT_EQ(value.wait_for(kValueGuard), std::future_status::ready);
        const auto waited = value.get();
        ASSERT_FALSE(waited.has_value());
        EXPECT_EQ(waited.error(), ReceiveFailure::closed);
    }
}

// The opener's report of its browser's failure and the browser's value: whichever comes first
// ends the wait, and the other one is dropped.
TEST(CallbackListener, TheOpenersFailureOrTheValueWhicheverComesFirst) {
    {
        auto [sender, receiver] = make_text_channel();
        receiver.failure_reporter()("xdg-open failed with exit status 3");
        EXPECT_FALSE(sender.send("late value"));
        auto value = wait_for_callback(receiver, 60s);
        ASSERT_FALSE(value.has_value());
        EXPECT_EQ(value.error(), ReceiveFailure::failed);
        EXPECT_EQ(value.error().text, "xdg-open failed with exit status 3");
    }
    {
        auto [sender, receiver] = make_text_channel();
        ASSERT_TRUE(sender.send("value"));
        receiver.failure_reporter()("xdg-open failed with exit status 3");
        EXPECT_EQ(wait_for_callback(receiver, 60s).value(), "value");
    }
}

TEST(CallbackListener, TwoListenersAtOnceHaveTwoPortsAndEachItsOwnValue) {
    auto first = CallbackListener::start(&apple_callback_listener);
    auto second = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_NE(first->port(), second->port());
    TaskRuntime runtime;
    auto wait_first = runtime.spawn_blocking([r = first->receiver()] { return wait_for_callback(r, kValueGuard); });
    auto wait_second = runtime.spawn_blocking([r = second->receiver()] { return wait_for_callback(r, kValueGuard); });
    auto client = HttpClient::build();
    ASSERT_TRUE(client.has_value());
    // The second is served first: nothing of one listener reaches the other.
    ASSERT_TRUE(client->get("http://127.0.0.1:" + std::to_string(second->port()) + "/?ott=two").has_value());
    ASSERT_TRUE(client->get("http://127.0.0.1:" + std::to_string(first->port()) + "/?ott=one").has_value());
    EXPECT_EQ(wait_first.join().value().value(), "one");
    EXPECT_EQ(wait_second.join().value().value(), "two");
}

}  // namespace
}  // namespace kelmor
