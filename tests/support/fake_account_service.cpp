/*
 * Runs a cpp-httplib server on a loopback port on its own thread, either plain or TLS with the
 * test certificate files. One handler answers every GET, POST, PUT and DELETE. It records the
 * request, looks up a scripted Handler by method and by target up to '?', and sends that reply or
 * a 404 not_scripted body. The handler map and the request list share one mutex, because the
 * server thread and the test use them at once. The constructor returns only once the server runs,
 * and the destructor stops it and joins the thread.
 */
#include "tests/support/fake_account_service.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <thread>

namespace kelmor::testing {

std::string test_ca_file() { return std::string(KELMOR_TEST_DATA_DIR) + "/tls/ca.pem"; }
std::string test_server_cert_file() { return std::string(KELMOR_TEST_DATA_DIR) + "/tls/server.pem"; }
std::string test_server_key_file() { return std::string(KELMOR_TEST_DATA_DIR) + "/tls/server.key"; }

ScriptedReply redirect_to(std::string location) {
    ScriptedReply r;
    r.status = 302;
    r.content_type = "text/plain";
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

struct FakeAccountService::Impl {
    Transport transport;
    std::unique_ptr<httplib::Server> server;
    int port = 0;
    std::thread thread;

    std::mutex mutex;
    std::map<std::pair<std::string, std::string>, Handler> handlers;
    std::vector<RecordedRequest> requests;
};

FakeAccountService::FakeAccountService(Transport transport) : impl_(std::make_unique<Impl>()) {
    impl_->transport = transport;
    if (transport == Transport::tls) {
        impl_->server = std::make_unique<httplib::SSLServer>(test_server_cert_file().c_str(),
                                                             test_server_key_file().c_str());
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    // The library gives a client 5 s for its TLS hello and its request; a client on a busy
    // machine, or under the sanitizers, can take longer, so the stand-in waits as a test would.
    impl_->server->set_read_timeout(60);
    impl_->server->set_write_timeout(60);
    Impl& impl = *impl_;
    // Method handlers, not a pre-routing one: cpp-httplib reads the body only on the way to them.
    auto handle = [&impl](const httplib::Request& req, httplib::Response& res) {
        // The request is recorded before any handler is looked up, so an unscripted request still
        // shows up in requests().
        RecordedRequest recorded{req.method, req.target, req.body,
                                 req.has_header("Content-Type") ? req.get_header_value("Content-Type") : ""};
        Handler handler;
        {
            std::lock_guard lock(impl.mutex);
            impl.requests.push_back(recorded);
            // The lookup drops the query, so the target "/v1/session?x=1" finds the handler set
            // for "/v1/session".
            auto it = impl.handlers.find({req.method, req.target.substr(0, req.target.find('?'))});
            if (it != impl.handlers.end()) handler = it->second;
        }
        // The handler runs after the lock is released, so a handler may itself call reply, on or
        // requests without blocking on the mutex.
        ScriptedReply reply = handler ? handler(recorded) : ScriptedReply{404, R"({"error":"not_scripted"})"};
        res.status = reply.status;
        for (const auto& [name, value] : reply.headers) res.set_header(name.c_str(), value);
        if (!reply.cut_short) {
            res.set_content(reply.body, reply.content_type.c_str());
            return;
        }
        auto body = std::make_shared<std::string>(reply.body);
        // A cut-short reply declares one byte more than its body. For a 5-byte body the head
        // announces 6, the provider writes the 5 bytes at offset 0, and at offset 5 it refuses.
        res.set_content_provider(body->size() + 1, reply.content_type.c_str(),
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                     // Refusing the last byte makes cpp-httplib drop the connection.
                                     if (offset >= body->size()) return false;
                                     return sink.write(body->data() + offset, body->size() - offset);
                                 });
    };
    impl.server->Get(".*", handle);
    impl.server->Post(".*", handle);
    impl.server->Put(".*", handle);
    impl.server->Delete(".*", handle);
    // The system picks the port, and base_url and settings build their URLs from the number
    // returned here.
    impl.port = impl.server->bind_to_any_port("127.0.0.1");
    // The thread holds a reference to the Impl, which the unique_ptr keeps at one address until
    // the destructor has joined the thread.
    impl.thread = std::thread([&impl] { impl.server->listen_after_bind(); });
    // stop() only ends a server that is already running.
    while (!impl.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeAccountService::~FakeAccountService() {
    impl_->server->stop();
    impl_->thread.join();
}

std::string FakeAccountService::base_url() const {
    return std::string(impl_->transport == Transport::tls ? "https" : "http") + "://127.0.0.1:" +
           std::to_string(impl_->port);
}

Settings FakeAccountService::settings() const {
    Settings s;
    s.account_service_base_url = base_url();
    s.google_client_id = "123456789012-abcdefghijklmnopqrstuvwxyz012345.apps.googleusercontent.com";
    s.google_authorization_endpoint = base_url() + "/o/oauth2/v2/auth";
    // Only TLS needs the extra CA file, so that the client accepts the test server certificate.
    if (impl_->transport == Transport::tls) s.extra_ca_file = test_ca_file();
    return s;
}

void FakeAccountService::reply(const std::string& method, const std::string& path, ScriptedReply reply) {
    // A fixed reply becomes a handler that ignores the request and returns a copy of the same
    // reply on every call.
    on(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeAccountService::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[{method, path}] = std::move(handler);
}

std::vector<RecordedRequest> FakeAccountService::requests() {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::vector<RecordedRequest> FakeAccountService::requests_to(const std::string& path) {
    std::vector<RecordedRequest> matching;
    for (auto& r : requests()) {
        // This strips the query the same way the lookup does, so requests_to(path) lists exactly
        // the requests a handler for path would see.
        if (r.target.substr(0, r.target.find('?')) == path) matching.push_back(std::move(r));
    }
    return matching;
}

}  // namespace kelmor::testing
