#pragma once
// Speaking HTTP to a loopback port over a bare socket, byte for byte: whatever a browser, or
// any other client, might send, and everything that comes back.
#include <string>
#include <string_view>

namespace kelmor::testing {

// Receive limit of the sockets below: only there so that a broken build ends instead of hanging.
inline constexpr int kRawReceiveGuardSeconds = 60;

// A socket connected to 127.0.0.1:port, or -1 when the connection is refused.
int connect_loopback(int port);

// false when the peer stopped taking bytes (never raises SIGPIPE).
bool send_all(int fd, std::string_view bytes);

// Everything the peer sends until its end of stream or a reset.
std::string read_to_end(int fd);

// Connects, sends the request, reads the whole answer and closes; "" when refused.
std::string exchange_raw(int port, std::string_view request);

}  // namespace kelmor::testing
