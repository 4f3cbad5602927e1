#pragma once
// A minimal HTTP/1.1 server on the IPv4 loopback interface that answers exactly one request:
// the receiving end of a browser sign-in's redirect. Our own, over a socket, because the
// request it must take is whatever the browser brings: any method, any target (any number
// of "?", tens of kilobytes long), headers as they were sent.
#include <functional>
#include <memory>
#include <string>

#include "platform/loopback_server_head.h"
#include "platform/result.h"

namespace kelmor {

struct LoopbackAnswer {
    std::string body;
    std::string content_type;  // the one Content-Type of the answer
};

// Longest request head (request line and headers) the server reads; a connection whose head
// is longer is closed unanswered, and the wait goes on.
inline constexpr std::size_t kLoopbackRequestHeadBound = std::size_t{256} << 10;

class LoopbackServer {
public:
    // Bound to 127.0.0.1 on a port that the system chooses. The error is the system's text.
    static Result<std::shared_ptr<LoopbackServer>> bind_any_port();

    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    // Blocks the calling thread until the first request has arrived whole on any of the
    // connections, then answers it: answer() makes the page, which goes out with status 200
    // and only the headers of the server's own (Content-Type, Content-Length, Date and
    // Connection: close, each once). Right after the answer has been written (or the write
    // failed), the port is closed and every other connection with it, unanswered; then
    // after_answer() runs. Connections that close, whose first line is no request line, or
    // whose head outgrows kLoopbackRequestHeadBound are dropped and the wait goes on; so is
    // the oldest connection when a new one comes to a full table, so that connections held
    // silent never keep the browser out. It ends without an answer and without after_answer()
    // when the listening socket fails or stop() is called. Serves once: a second call
    // returns at once.
    void serve_one(const std::function<LoopbackAnswer(const LoopbackRequest&)>& answer,
                   const std::function<void()>& after_answer);

    // Ends a serve_one that is waiting (or keeps one from starting) and returns once the port
    // is closed; harmless once the port is closed already.
    void stop();

    struct Impl;

private:
    LoopbackServer(std::unique_ptr<Impl> impl, int port);
    std::unique_ptr<Impl> impl_;
    int port_;
};

}  // namespace kelmor
