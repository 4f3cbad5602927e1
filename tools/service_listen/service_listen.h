#pragma once
// A development service's server listening on its address, or the system's reason why not.
#include <httplib.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

namespace kelmor::tools {

// Binds server to host:port and listens there (port 0: one the system picks); the port, or
// "cannot listen on HOST:PORT: <the system's message> (os error N)". A port where another
// socket listens is refused, also one of the same user: the server library would share it
// (SO_REUSEPORT), and two services on one port would answer by turns, one of them a stale
// service of an earlier run.
inline std::expected<int, std::string> listen_on(httplib::Server& server, const std::string& host, int port) {
    server.set_socket_options([](socket_t socket) {
        // Free again for the next run while an earlier run's connections linger (TIME_WAIT).
        int yes = 1;
        (void)::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    errno = 0;
    const int bound = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
    if (bound > 0) return bound;
    // The library leaves the failed bind's or listen's errno in place; a failure before any
    // such call (a host that does not resolve) leaves none.
    const int code = errno;
    std::string text = "cannot listen on " + host + ":" + std::to_string(port);
    if (code != 0) text += ": " + std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
    return std::unexpected(std::move(text));
}

}  // namespace kelmor::tools
