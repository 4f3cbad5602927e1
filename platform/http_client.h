#pragma once
// HTTPS client over libcurl: one client per command, TLS 1.2 or 1.3 with the system's root
// store (plus Settings::extra_ca_file when set), redirects followed, proxy variables honoured,
// an optional total time-out that covers the whole exchange.
//
// Error texts (they reach the page unchanged):
//   "builder error"                                   the client or the request cannot be built
//   "error sending request for url ({url})"           no response head (DNS, connect, TLS, time-out)
//   "error following redirect for url ({url})"        a redirect that cannot be followed
//   "error decoding response body"                    the body cannot be read to its end (it
//                                                     outgrows max_body_size included), or
//                                                     (HttpResponse::json) is not one JSON value
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/result.h"

namespace kelmor {

struct HttpClientOptions {
    std::optional<std::chrono::milliseconds> total_timeout;  // none: wait as long as it takes
    std::string extra_ca_file;                                // trusted besides the system roots
    // The most body bytes a response may bring; a longer body cannot be read to its end. A
    // Content-Length above it is refused with the head, before any of the body is read, and
    // a body without one (chunked, or ended by the connection) is counted as it arrives.
    // None: no bound, which no caller that reads from the network should choose.
    std::optional<std::size_t> max_body_size;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    long status = 0;
    std::string body;
    // Set only by post_json_head_first: the body could not be read to its end (body holds
    // what arrived), and this is the client's text for it.
    std::optional<std::string> body_error;

    // The whole body parsed as exactly one JSON value (surrounding whitespace allowed);
    // otherwise body_error, or "error decoding response body".
    Result<Json> json() const;
};

class HttpClient {
public:
    static Result<HttpClient> build(HttpClientOptions options = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    Result<HttpResponse> get(const std::string& url, const HttpHeaders& headers = {});
    // POST with the compact JSON text of body and "Content-Type: application/json".
    Result<HttpResponse> post_json(const std::string& url, const Json& body);
    // As post_json, but once the final response head has arrived the call answers with its
    // status even when the body then cannot be read to its end (see body_error): for a caller
    // that decides by the status and must not fail because of the body.
    Result<HttpResponse> post_json_head_first(const std::string& url, const Json& body);

private:
    struct Impl;
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelmor
