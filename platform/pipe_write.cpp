#include "platform/pipe_write.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/os.h"

namespace kelmor {
namespace {

// Milliseconds left until the deadline, rounded up so that the wait never ends just before
// it; -1 (no limit) for kNoDeadline; 0 once it has passed.
int poll_timeout(Deadline deadline) {
    if (deadline == kNoDeadline) return -1;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return 0;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

}  // namespace

WriteOutcome write_before(int fd, std::span<const char> bytes, Deadline deadline) {
    std::size_t done = 0;
    const auto stop = [&](WriteFailure::Kind kind, std::string text) {
        return std::unexpected(WriteFailure{kind, done, std::move(text)});
    };
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return stop(WriteFailure::Kind::Failed, "failed to write whole buffer");
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return stop(WriteFailure::Kind::Failed, os_error_text(errno));
        const int timeout = poll_timeout(deadline);
        if (timeout == 0) return stop(WriteFailure::Kind::TimedOut, "timed out waiting for the reader");
        pollfd room{.fd = fd, .events = POLLOUT, .revents = 0};
        if (::poll(&room, 1, timeout) < 0 && errno != EINTR) {
            return stop(WriteFailure::Kind::Failed, os_error_text(errno));
        }
        // Ready, a closed reader (the next write reports it) or the time is up (checked above).
    }
    return {};
}

}  // namespace kelmor
