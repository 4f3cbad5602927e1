// The one-request loopback listener, spoken to over real sockets.
#include "signin/callback_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/http_client.h"
#include "platform/task_runtime.h"

namespace kelmor {
namespace {

using namespace std::chrono_literals;

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

std::string read_all(int fd, int flags = 0) {
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, flags)) > 0) data.append(buffer, static_cast<std::size_t>(n));
    return data;
}

// True once nothing accepts connections on the port any more (bounded).
bool port_released(int port) {
    for (int i = 0; i < 200; ++i) {
        int fd = connect_loopback(port);
        if (fd < 0) return true;
        ::close(fd);
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

std::size_t count_ci(const std::string& text, const std::string& needle) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t count = 0;
    for (auto at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) ++count;
    return count;
}

TEST(CallbackListener, AnswersThePageThenHandsTheValueOverAndReleasesThePort) {
    struct Case {
        CallbackListenerBody body;
        std::string target;
        std::string value;
    };
    const Case cases[] = {
        {&google_callback_listener, "/?code=4%2F0Ab&scope=email", "4/0Ab"},
        {&google_callback_listener, "/?code=%FF", "%FF"},
        {&apple_callback_listener, "/?ott=4%2F0Ab", "4%2F0Ab"},
        {&apple_callback_listener, "/done", ""},
    };
    for (const auto& c : cases) {
        auto listener = CallbackListener::start(c.body);
        ASSERT_TRUE(listener.has_value()) << listener.error();
        const int port = listener->port();
        int fd = connect_loopback(port);
        ASSERT_GE(fd, 0);
        const std::string request = "GET " + c.target +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Language: ko-KR,ko;q=0.9\r\n"
                                    "accept-language: en\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

        auto value = wait_for_callback(listener->receiver(), 5s);
        // The whole answer is already here when the value arrives: it was written first.
        const std::string answered = read_all(fd, MSG_DONTWAIT);
        ::close(fd);
        ASSERT_TRUE(value.has_value()) << c.target;
        EXPECT_EQ(*value, c.value) << c.target;
        EXPECT_TRUE(answered.starts_with("HTTP/1.1 200 OK\r\n")) << answered.substr(0, 80);
        EXPECT_EQ(count_ci(answered, "\r\ncontent-type:"), 1u);
        EXPECT_NE(answered.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
        EXPECT_NE(answered.find("<html lang=\"ko\">"), std::string::npos);
        EXPECT_TRUE(answered.ends_with("</html>\n"));
        EXPECT_TRUE(port_released(port)) << c.target;
    }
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
    EXPECT_EQ(wait_for_callback(listener->receiver(), 5s).value(), "x");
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
    EXPECT_TRUE(port_released(port));
}

TEST(CallbackListener, SenderGoneWithoutTextIsTheClosedFailureAtOnce) {
    auto [sender, receiver] = make_text_channel();
    std::thread([s = std::move(sender)]() mutable { std::this_thread::sleep_for(50ms); }).detach();
    const auto started = std::chrono::steady_clock::now();
    auto value = wait_for_callback(receiver, 10s);
    ASSERT_FALSE(value.has_value());
    EXPECT_EQ(value.error(), ReceiveFailure::closed);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(CallbackListener, TwoListenersAtOnceHaveTwoPortsAndEachItsOwnValue) {
    auto first = CallbackListener::start(&apple_callback_listener);
    auto second = CallbackListener::start(&apple_callback_listener);
    ASSERT_TRUE(first.has_value() && second.has_value());
    ASSERT_NE(first->port(), second->port());
    TaskRuntime runtime;
    auto wait_first = runtime.spawn_blocking([r = first->receiver()] { return wait_for_callback(r, 5s); });
    auto wait_second = runtime.spawn_blocking([r = second->receiver()] { return wait_for_callback(r, 5s); });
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
