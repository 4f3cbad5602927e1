#pragma once
// A host on 127.0.0.1, over plain HTTP or over TLS with the test certificate, for bodies that
// no honest server sends: endless, longer than a client takes, or promised by the head and
// never sent. Every request gets the same answer; the host counts the body bytes it sent and
// notes whether the client went away before the answer was over.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_account_service.h"

namespace kelmor::testing {

struct StreamedAnswer {
    enum class Body {
        given,     // `body`, whole, then the connection closes
        endless,   // filler without end (in chunks when `chunked`), until the client goes
        withheld,  // nothing after the head, until the client goes
    };
    std::string head;  // the status line and the headers, up to and including the empty line
    Body body_rule = Body::given;
    std::string body;      // given: the bytes, written as they are (chunk framing included)
    bool chunked = false;  // endless: in chunks of the chunked transfer coding

    // Only there so that a broken build ends instead of streaming or waiting for ever: an
    // endless body is ended properly (as a whole body) after this many bytes, a withheld one
    // closes after this long.
    std::size_t endless_guard_bytes = std::size_t{1} << 30;
    std::chrono::seconds withheld_guard{60};
};

struct StreamedOutcome {
    std::size_t body_bytes_sent = 0;  // body bytes that went out (chunk framing not counted)
    bool client_left = false;         // the client closed or reset before the answer was over
};

// What may still be on its way when a client stops reading an endless body: the socket buffers
// of both ends. A client that stops at its bound has been sent less than the bound and this.
inline constexpr std::size_t kInFlightBound = std::size_t{32} << 20;

// A head of status 200 and these header lines ("Name: value\r\n" each).
std::string ok_head(const std::string& header_lines);

class StreamingHost {
public:
    StreamingHost(Transport transport, StreamedAnswer answer);
    ~StreamingHost();
    StreamingHost(const StreamingHost&) = delete;
    StreamingHost& operator=(const StreamingHost&) = delete;

    // "http(s)://127.0.0.1:PORT" followed by path.
    std::string url(const std::string& path) const;
    // Trusted for this host's certificate (TLS); "" for plain HTTP.
    std::string ca_file() const;

    // The outcomes of the first count answers once they are over (waits, bounded).
    std::vector<StreamedOutcome> outcomes(std::size_t count = 1);

    struct Tls;

private:
    void serve();
    StreamedOutcome answer_one(int fd);

    Transport transport_;
    StreamedAnswer answer_;
    std::unique_ptr<Tls> tls_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable answered_;
    std::vector<StreamedOutcome> outcomes_;
};

}  // namespace kelmor::testing
