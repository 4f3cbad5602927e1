#pragma once
// A minimal HTTP/1.1 server on the IPv4 loopback interface that serves exactly one request:
// the receiving end of a browser sign-in's redirect. cpp-httplib underneath.
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kelmor {

struct LoopbackRequest {
    std::string target;  // exactly as in the request line, undecoded
    // Every header; headers of one name (compared without case) keep the order they came in.
    std::vector<std::pair<std::string, std::string>> headers;
};

struct LoopbackAnswer {
    std::string body;
    std::string content_type;  // the one Content-Type of the answer
};

class LoopbackServer {
public:
    // Bound to 127.0.0.1 on a port that the system chooses. The error is the system's text.
    static Result<std::shared_ptr<LoopbackServer>> bind_any_port();

    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return port_; }

    // Blocks the calling thread until one request has been served: answer() makes the answer
    // (status 200), which is written to the client; only then, whether or not the write
    // succeeded, after_answer() runs, and the server closes and releases its port. Requests
    // that come in meanwhile get a 503 and nothing else. Returns early when stop() is called.
    void serve_one(std::function<LoopbackAnswer(const LoopbackRequest&)> answer,
                   std::function<void()> after_answer);

    // Ends a serve_one that is still waiting and releases the port; harmless once it has ended.
    // Call it only after serve_one has been started (or never will be).
    void stop();

    struct Impl;

private:
    LoopbackServer(std::unique_ptr<Impl> impl, int port);
    std::unique_ptr<Impl> impl_;
    int port_;
};

}  // namespace kelmor
