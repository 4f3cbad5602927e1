#include "platform/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os.h"

namespace kelmor {
namespace {

// Connections the kernel holds for us until they are accepted: a burst waits there instead
// of being turned away.
constexpr int kBacklog = 128;
// Connections held open at once while waiting: a browser may open spare ones besides the one
// that carries the request. When the table is full, the oldest connection (none of them has
// sent a whole head yet) is closed to make room for the newcomer: whoever holds silent
// connections, or keeps opening them, only ever pushes out its own older ones, and the
// browser's connection, which sends its request at once, is read long before it is the oldest.
constexpr std::size_t kMaxOpenConnections = 32;
// Accepted in one round at most, so that every connection is read at least once (in the next
// round) before enough newer ones can have come to push it out.
constexpr std::size_t kAcceptsPerRound = kMaxOpenConnections / 2;
// A peer that does not read cannot hold up the answer for longer than this.
constexpr int kAnswerWriteSeconds = 10;
// After the answer, what the peer still sends (a request body) is read and dropped, for at
// most this long and this much: closing with unread bytes would reset the connection, and the
// peer could lose the answer before reading it.
constexpr auto kDrainTime = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = std::size_t{1} << 20;

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// One accepted connection whose request head has not arrived whole yet.
struct PendingConnection {
    UniqueFd fd;
    std::string received;
    RequestHeadScanner scanner;
};

// The date of the answer in the fixed form of HTTP ("Sun, 06 Nov 1994 08:49:37 GMT"), written
// out here because the C library's names of days and months follow the user's locale.
std::string http_date(std::time_t now) {
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[40];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string answer_bytes(const LoopbackAnswer& answer) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + answer.content_type +
           "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\nDate: " + http_date(std::time(nullptr)) +
           "\r\nConnection: close\r\n\r\n" + answer.body;
}

void set_blocking_with_send_limit(int fd, int send_seconds) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const timeval send_limit{send_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
}

// A failed write (the browser went away) is no concern of the server's.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void drain(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + kDrainTime;
    char buffer[16384];
    std::size_t total = 0;
    while (total < kDrainBytes) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        pollfd watched{fd, POLLIN, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
        total += static_cast<std::size_t>(n);
    }
}

enum class Accepted { more, failed };

// Takes up to kAcceptsPerRound of the connections waiting on the listening socket, each in
// place of the oldest one when the table is full. Errors that concern one connection only are
// passed over; running out of descriptors or memory fails the listening socket.
Accepted accept_waiting(int listener, std::vector<PendingConnection>& pending) {
    for (std::size_t accepted = 0; accepted < kAcceptsPerRound;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (pending.size() >= kMaxOpenConnections) pending.erase(pending.begin());
            pending.push_back(PendingConnection{UniqueFd(fd), {}, {}});
            ++accepted;
            continue;
        }
        switch (errno) {
            case EAGAIN:
#if EWOULDBLOCK != EAGAIN
            case EWOULDBLOCK:
#endif
                return Accepted::more;
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
                continue;
            default:
                return Accepted::failed;
        }
    }
    return Accepted::more;  // the rest wait for the next round
}

// What one read on a connection brought.
struct Received {
    enum Kind { more, closed, head, too_long } kind;
    std::size_t head_size = 0;
};

Received receive_more(PendingConnection& connection) {
    char buffer[65536];
    const ssize_t n = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (n < 0) return {(errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? Received::more : Received::closed};
    if (n == 0) return {Received::closed};
    connection.received.append(buffer, static_cast<std::size_t>(n));
    if (const auto size = connection.scanner.scan(connection.received)) {
        if (*size > kLoopbackRequestHeadBound) return {Received::too_long};
        return {Received::head, *size};
    }
    if (connection.received.size() > kLoopbackRequestHeadBound) return {Received::too_long};
    return {Received::more};
}

}  // namespace

struct LoopbackServer::Impl {
    UniqueFd listener;  // closed once the one request has been answered, or the wait has ended
    UniqueFd wake;      // an eventfd that stop() makes readable

    std::mutex mutex;
    std::condition_variable port_closed;
    bool serving = false;  // serve_one owns the listening socket
    bool stopped = false;  // stop() came, or serve_one has closed the port

    // Closes the port (on serve_one's thread, or on stop()'s when nobody serves).
    void close_port() {
        {
            std::lock_guard lock(mutex);
            listener.reset();
            stopped = true;
        }
        port_closed.notify_all();
    }
};

Result<std::shared_ptr<LoopbackServer>> LoopbackServer::bind_any_port() {
    auto impl = std::make_unique<Impl>();
    impl->listener = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!impl->listener) return fail(os_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(impl->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(impl->listener.get(), kBacklog) != 0) {
        return fail(os_error_text(errno));
    }
    socklen_t length = sizeof address;
    if (::getsockname(impl->listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return fail(os_error_text(errno));
    }
    impl->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!impl->wake) return fail(os_error_text(errno));
    const int port = ntohs(address.sin_port);
    return std::shared_ptr<LoopbackServer>(new LoopbackServer(std::move(impl), port));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::serve_one(const std::function<LoopbackAnswer(const LoopbackRequest&)>& answer,
                               const std::function<void()>& after_answer) {
    Impl& impl = *impl_;
    {
        std::lock_guard lock(impl.mutex);
        if (impl.stopped || impl.serving) return;
        impl.serving = true;
    }
    std::vector<PendingConnection> pending;
    std::optional<LoopbackRequest> request;
    UniqueFd requester;

    while (!request) {
        std::vector<pollfd> watched{{impl.wake.get(), POLLIN, 0}, {impl.listener.get(), POLLIN, 0}};
        for (const auto& connection : pending) watched.push_back({connection.fd.get(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (watched[0].revents != 0) break;  // stop()
        if ((watched[1].revents & (POLLERR | POLLNVAL)) != 0) break;

        // The oldest connection whose head is complete carries the first request.
        std::vector<std::size_t> dropped;
        for (std::size_t i = 0; i < pending.size() && !request; ++i) {
            if (watched[i + 2].revents == 0) continue;
            const Received received = receive_more(pending[i]);
            switch (received.kind) {
                case Received::more:
                    break;
                case Received::closed:
                case Received::too_long:  // no browser sends such a head; it ends nobody else's wait
                    dropped.push_back(i);
                    break;
                case Received::head:
                    request = parse_request_head(std::string_view(pending[i].received).substr(0, received.head_size));
                    if (request) {
                        requester = std::move(pending[i].fd);
                    } else {
                        dropped.push_back(i);  // no request line: nothing to answer
                    }
                    break;
            }
        }
        for (auto it = dropped.rbegin(); it != dropped.rend(); ++it) pending.erase(pending.begin() + static_cast<long>(*it));
        if (!request && (watched[1].revents & POLLIN) != 0 &&
            accept_waiting(impl.listener.get(), pending) == Accepted::failed) {
            break;
        }
    }

    if (request) {
        set_blocking_with_send_limit(requester.get(), kAnswerWriteSeconds);
        write_all(requester.get(), answer_bytes(answer(*request)));
        ::shutdown(requester.get(), SHUT_WR);
    }
    // Only the first request is ever answered: the port and every other connection close now.
    impl.close_port();
    pending.clear();
    if (!request) return;
    after_answer();
    drain(requester.get());
}

void LoopbackServer::stop() {
    Impl& impl = *impl_;
    std::unique_lock lock(impl.mutex);
    if (impl.stopped) return;
    if (!impl.serving) {
        lock.unlock();
        impl.close_port();
        return;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(impl.wake.get(), &one, sizeof one);
    // Waiting for the serving thread, which closes the port as soon as it wakes, lets the
    // caller rely on the port being free once stop() has returned.
    impl.port_closed.wait(lock, [&] { return impl.stopped; });
}

}  // namespace kelmor
