#pragma once
// The update host stand-in: serves the files of a folder (the manifest at
// /launcher/portable-latest.json and the launcher executables beside it) over TLS with the
// test certificate, or plain HTTP. Used in-process by the tests and by the
// kelmor-fake-update-host program.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/service_listen/service_listen.h"

namespace kelmor::tools {

struct RecordedRequest {
    std::string method;
    std::string target;  // path and query as sent
    httplib::Headers headers;
};

struct FakeUpdateHostOptions {
    std::filesystem::path root;     // served as "/"
    bool tls = true;
    std::string certificate_file;   // PEM, for tls
    std::string key_file;           // PEM, for tls
    std::string host = "127.0.0.1";
    int port = 0;                   // 0: the system picks one
    // Called for each request once its answer has gone out, on the server's thread.
    std::function<void(const RecordedRequest&)> on_request;
};

class FakeUpdateHost {
public:
    explicit FakeUpdateHost(FakeUpdateHostOptions options) : options_(std::move(options)) {
        if (options_.tls) {
            server_ = std::make_unique<httplib::SSLServer>(options_.certificate_file.c_str(), options_.key_file.c_str());
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        if (!server_->is_valid()) throw std::runtime_error("fake update host: the TLS certificate or key cannot be read");
        // The library gives a client 5 s for its TLS hello and its request; a client on a busy
        // machine, or under the sanitizers, can take longer, so the host waits as a test would.
        server_->set_read_timeout(60);
        server_->set_write_timeout(60);
        if (!server_->set_mount_point("/", options_.root.string())) {
            throw std::runtime_error("fake update host: no such folder: " + options_.root.string());
        }
        server_->set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.body.empty()) res.set_content("<html><body>" + std::to_string(res.status) + "</body></html>", "text/html");
        });
        server_->set_logger([this](const httplib::Request& req, const httplib::Response&) {
            RecordedRequest request{req.method, req.target, req.headers};
            if (options_.on_request) options_.on_request(request);
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(std::move(request));
            }
            recorded_.notify_all();
        });
        const auto listening = listen_on(*server_, options_.host, options_.port);
        if (!listening) throw std::runtime_error(listening.error());
        port_ = *listening;
    }

    ~FakeUpdateHost() { stop(); }
    FakeUpdateHost(const FakeUpdateHost&) = delete;
    FakeUpdateHost& operator=(const FakeUpdateHost&) = delete;

    // Serves on a thread of its own until stop().
    void start() {
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        // Connections queue on the bound socket meanwhile; waiting here lets stop() find the
        // loop running.
        for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Serves on the calling thread.
    void serve() { server_->listen_after_bind(); }

    void stop() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    int port() const { return port_; }
    std::string origin() const {
        return std::string(options_.tls ? "https" : "http") + "://" + options_.host + ":" + std::to_string(port_);
    }
    std::string manifest_url() const { return origin() + "/launcher/portable-latest.json"; }

    std::vector<RecordedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // A request is recorded only after its answer has gone out, so a client can be done before
    // it shows here; this waits (bounded) until at least n are recorded.
    std::vector<RecordedRequest> requests_once(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
        return requests_;
    }

private:
    FakeUpdateHostOptions options_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable recorded_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace kelmor::tools
