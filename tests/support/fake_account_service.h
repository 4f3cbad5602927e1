#pragma once
// An in-process stand-in for the account service on 127.0.0.1, over plain HTTP or over TLS
// with the test CA: each test scripts the replies exactly (status, raw body, content type,
// headers) and reads back the requests as they arrived.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/settings.h"

namespace kelmor::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string body;
    std::string content_type;  // "" when the request had none
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    // The body breaks off: the head promises one byte more than body, and the connection
    // closes after body.
    bool cut_short = false;
};

// A reply that sends the browser on (302) to location.
ScriptedReply redirect_to(std::string location);

enum class Transport { plain, tls };

class FakeAccountService {
public:
    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;

    explicit FakeAccountService(Transport transport = Transport::plain);
    ~FakeAccountService();
    FakeAccountService(const FakeAccountService&) = delete;
    FakeAccountService& operator=(const FakeAccountService&) = delete;

    // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", no trailing slash.
    std::string base_url() const;
    // Settings that point the sign-in commands here: the base URL, the test CA (for TLS), and
    // a Google authorization endpoint on this service.
    Settings settings() const;

    // Replies for a method and a path (the target up to "?"); the last one set wins. Requests
    // that nothing answers get 404 {"error":"not_scripted"}.
    void reply(const std::string& method, const std::string& path, ScriptedReply reply);
    void on(const std::string& method, const std::string& path, Handler handler);

    std::vector<RecordedRequest> requests();
    std::vector<RecordedRequest> requests_to(const std::string& path);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The test CA and the server certificate for 127.0.0.1 / localhost.
std::string test_ca_file();
std::string test_server_cert_file();
std::string test_server_key_file();

}  // namespace kelmor::testing
