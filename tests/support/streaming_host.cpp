/*
 * Runs a one-connection-at-a-time HTTP host on a loopback port, in the clear or over TLS, that
 * gives every request the same scripted answer and records what happened. The constructor binds
 * the socket and starts a thread running serve. serve accepts each connection and hands it to
 * answer_one, which wraps it in a Channel, reads the request, then writes the head and the body by
 * the answer's rule. The outcome of each answer is appended under the mutex, in accept order, and
 * outcomes() waits on the condition variable until enough are there. The destructor shuts the
 * listener, which ends the serving thread.
 */
#include "tests/support/streaming_host.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace kelmor::testing {
namespace {

// Each endless piece holds 65536 filler bytes, so its chunk size line is "10000\r\n" and the
// default 1 GiB guard is reached after 16384 pieces.
constexpr std::size_t kFillerPiece = std::size_t{64} << 10;
// Only there so that a client that never finishes its request cannot hold the host.
constexpr int kRequestGuardSeconds = 30;

// One connection's bytes, in the clear or through TLS.
class Channel {
public:
    // The fd stays owned by the caller; with a non-null ssl every read and write goes through TLS,
    // otherwise through the socket directly.
    Channel(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

    // Loops until every byte is taken, since both SSL_write and send may take only part. Any zero
    // or negative result ends the write with false, which answer_one reads as the client having
    // gone.
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            int n = 0;
            if (ssl_) {
                // SSL_write takes an int length, so one call is capped at 1 GiB and the loop sends
                // the rest.
                n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30)));
            } else {
                // MSG_NOSIGNAL turns a write to a closed peer into a failed send rather than a
                // SIGPIPE.
                n = static_cast<int>(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL));
                // Only the plain path retries an interrupted call; a TLS failure ends the write.
                if (n < 0 && errno == EINTR) continue;
            }
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Some bytes, or 0 at the end of the stream or on a failure.
    std::size_t read(char* buffer, std::size_t size) {
        for (;;) {
            // Under the 30-second receive timeout of answer_one, a client that sends nothing makes
            // this return 0 instead of blocking.
            const long n = ssl_ ? SSL_read(ssl_, buffer, static_cast<int>(size)) : ::recv(fd_, buffer, size, 0);
            if (n < 0 && !ssl_ && errno == EINTR) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    // The head and, when it announces one, the body of the request.
    void read_request() {
        // The request's bytes are only consumed to leave the socket empty before answering;
        // nothing in them is kept.
        std::string data;
        char buffer[65536];
        std::size_t wanted = std::string::npos;
        // wanted stays npos until the empty line is seen. With the empty line at offset 100 and
        // "Content-Length: 10", wanted becomes 100 + 4 + 10 = 114 and reading stops once 114 bytes
        // are in.
        while (data.size() < wanted) {
            const std::size_t n = read(buffer, sizeof buffer);
            if (n == 0) return;
            data.append(buffer, n);
            const auto end = data.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                std::size_t length = 0;
                const auto at = data.find("Content-Length: ");
                // The match is case-sensitive and counts only when it starts inside the head; a
                // head without it leaves the body length at 0.
                if (at != std::string::npos && at < end) length = std::stoul(data.substr(at + 16));
                wanted = end + 4 + length;
            }
        }
    }

    // True once the client has closed its end (or the connection broke) within the guard.
    bool client_closes_within(std::chrono::seconds guard) {
        // Only POLLRDHUP is asked for, so bytes the client still sends do not wake the poll; a
        // hang-up or error is reported anyway and also counts as closing.
        pollfd watched{fd_, POLLRDHUP, 0};
        for (;;) {
            const int ready = ::poll(&watched, 1, static_cast<int>(guard.count() * 1000));
            if (ready < 0 && errno == EINTR) continue;
            // A timeout gives 0 and so false: the client kept the connection for the whole guard.
            return ready > 0;
        }
    }

private:
    int fd_;
    SSL* ssl_;
};

}  // namespace

// Owns the TLS context for the host's lifetime; SSL_CTX_free ignores a null context, so a failed
// SSL_CTX_new still destroys cleanly.
struct StreamingHost::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

// The trailing "\r\n" after the header lines is the empty line that ends the head.
std::string ok_head(const std::string& header_lines) { return "HTTP/1.1 200 OK\r\n" + header_lines + "\r\n"; }

StreamingHost::StreamingHost(Transport transport, StreamedAnswer answer)
    : transport_(transport), answer_(std::move(answer)) {
    if (transport_ == Transport::tls) {
        tls_ = std::make_unique<Tls>();
        tls_->context = SSL_CTX_new(TLS_server_method());
        if (!tls_->context ||
            SSL_CTX_use_certificate_chain_file(tls_->context, test_server_cert_file().c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_->context, test_server_key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("streaming host: the test certificate cannot be loaded");
        }
    }
    // Binding to port 0 lets the kernel pick a free port, which getsockname then reads back into
    // address.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("streaming host: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, so serve sees the listener, port and TLS context already set.
    thread_ = std::thread([this] { serve(); });
}

// shutdown makes the accept4 blocked in serve fail, so serve returns; an answer in progress is
// finished first, bounded by the guards, and the listener is closed only after the join so its
// descriptor is not reused while accept4 may still use it.
StreamingHost::~StreamingHost() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
}

std::string StreamingHost::url(const std::string& path) const {
    return std::string(transport_ == Transport::tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::string StreamingHost::ca_file() const { return transport_ == Transport::tls ? test_ca_file() : ""; }

std::vector<StreamedOutcome> StreamingHost::outcomes(std::size_t count) {
    std::unique_lock lock(mutex_);
    // Returns after 120 seconds even with fewer outcomes than count, so callers indexing with at()
    // fail instead of hanging.
    answered_.wait_for(lock, std::chrono::seconds(120), [&] { return outcomes_.size() >= count; });
    return outcomes_;
}

void StreamingHost::serve() {
    // A write to a client that has gone raises SIGPIPE in the writing thread; blocked here, it
    // becomes the failed write that ends the answer.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask is per thread, so only this serving thread is affected; TLS writes go through the
    // socket without MSG_NOSIGNAL and rely on it.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        // Fails once the destructor has shut the listener, which is the only way the loop ends.
        if (fd < 0) return;
        // Connections are answered one after another, so a second client waits until the first
        // answer is over.
        const StreamedOutcome outcome = answer_one(fd);
        ::close(fd);
        {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(outcome);
        }
        answered_.notify_all();
    }
}

StreamedOutcome StreamingHost::answer_one(int fd) {
    // The receive timeout bounds the TLS handshake and the request read alike.
    const timeval guard{kRequestGuardSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
    if (tls_) {
        ssl.reset(SSL_new(tls_->context));
        if (!ssl || SSL_set_fd(ssl.get(), fd) != 1 || SSL_accept(ssl.get()) != 1) {
            // Clears this thread's OpenSSL error queue so a failed handshake leaves nothing for
            // the next connection's calls to find.
            ERR_clear_error();
            // A failed handshake is recorded like a client that left, with no body bytes.
            return {.client_left = true};
        }
    }
    Channel channel(fd, ssl.get());
    channel.read_request();

    StreamedOutcome outcome;
    // A head the client does not take counts as leaving, with no body bytes.
    if (!channel.write(answer_.head)) return {.client_left = true};
    switch (answer_.body_rule) {
        case StreamedAnswer::Body::given:
            outcome.client_left = !channel.write(answer_.body);
            // A given body is counted only when written whole; a partial write records 0 bytes.
            if (!outcome.client_left) outcome.body_bytes_sent = answer_.body.size();
            break;
        case StreamedAnswer::Body::endless: {
            const std::string filler(kFillerPiece, 'x');
            char size_line[32];
            std::snprintf(size_line, sizeof size_line, "%zx\r\n", filler.size());
            const std::string piece = answer_.chunked ? size_line + filler + "\r\n" : filler;
            // The count is checked before each piece, so up to one piece past the guard may go
            // out; with a 64 MiB guard exactly 1024 pieces are written.
            while (outcome.body_bytes_sent < answer_.endless_guard_bytes) {
                if (!channel.write(piece)) {
                    outcome.client_left = true;
                    break;
                }
                // Only filler is counted, not the size line or the closing CRLF, and only after
                // the write returned; a piece may be counted while still in the socket buffers,
                // which kInFlightBound allows for.
                outcome.body_bytes_sent += filler.size();
            }
            // A chunked body reaching the guard is closed with the last chunk so the client sees a
            // complete body; an unchunked one just ends with the close.
            if (!outcome.client_left && answer_.chunked) channel.write("0\r\n\r\n");
            break;
        }
        case StreamedAnswer::Body::withheld:
            // Nothing is sent after the head; body_bytes_sent stays 0 and client_left tells
            // whether the client hung up within the guard.
            outcome.client_left = channel.client_closes_within(answer_.withheld_guard);
            break;
    }
    // Clears any error a write or a shut connection left in the queue before the next connection.
    if (ssl) ERR_clear_error();
    return outcome;
}

}  // namespace kelmor::testing
