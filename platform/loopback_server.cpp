#include "platform/loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os.h"

namespace kelmor {

struct LoopbackServer::Impl {
    httplib::Server server;
    std::atomic<bool> taken{false};
    std::atomic<bool> released{false};
    std::atomic<bool> stopped{false};

    // cpp-httplib's stop() must run once: a second call on a stopped server trips its assert.
    void stop_once() {
        if (!stopped.exchange(true)) server.stop();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool serving = false;   // serve_one has been entered
    bool finished = false;  // serve_one has returned
};

Result<std::shared_ptr<LoopbackServer>> LoopbackServer::bind_any_port() {
    auto impl = std::make_unique<Impl>();
    // One request per connection: the answer closes it, so nothing keeps the server alive.
    impl->server.set_keep_alive_max_count(1);
    errno = 0;
    const int port = impl->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        const int code = errno;
        return fail(code != 0 ? os_error_text(code) : "could not bind 127.0.0.1:0");
    }
    return std::shared_ptr<LoopbackServer>(new LoopbackServer(std::move(impl), port));
}

LoopbackServer::LoopbackServer(std::unique_ptr<Impl> impl, int port) : impl_(std::move(impl)), port_(port) {}

LoopbackServer::~LoopbackServer() = default;

void LoopbackServer::serve_one(std::function<LoopbackAnswer(const LoopbackRequest&)> answer,
                               std::function<void()> after_answer) {
    Impl& impl = *impl_;
    impl.server.set_pre_routing_handler([&impl, answer = std::move(answer), after_answer = std::move(after_answer)](
                                            const httplib::Request& req, httplib::Response& res) {
        res.set_header("Connection", "close");
        if (impl.taken.exchange(true)) {
            res.status = 503;
            return httplib::Server::HandlerResponse::Handled;
        }
        LoopbackRequest request;
        request.target = req.target;
        for (const auto& [name, value] : req.headers) request.headers.emplace_back(name, value);
        LoopbackAnswer made = answer(request);

        auto body = std::make_shared<std::string>(std::move(made.body));
        res.status = 200;
        // The releaser runs when the response is destroyed, which is after it has been written
        // (or the write failed): the moment after which the value may be handed over.
        res.set_content_provider(
            body->size(), made.content_type.c_str(),
            [body](size_t offset, size_t length, httplib::DataSink& sink) {
                return sink.write(body->data() + offset, length);
            },
            [&impl, &after_answer](bool) {
                if (impl.released.exchange(true)) return;  // a copied response must not run it twice
                after_answer();
                impl.stop_once();
            });
        return httplib::Server::HandlerResponse::Handled;
    });

    {
        std::lock_guard lock(impl.mutex);
        impl.serving = true;
    }
    impl.changed.notify_all();
    // Listens even when stop() came first: only a running cpp-httplib server closes its socket,
    // and stop() waits for it to run.
    impl.server.listen_after_bind();
    {
        std::lock_guard lock(impl.mutex);
        impl.finished = true;
    }
    impl.changed.notify_all();
}

void LoopbackServer::stop() {
    Impl& impl = *impl_;
    std::unique_lock lock(impl.mutex);
    // cpp-httplib's stop() only acts on a running server: wait (briefly: the listener thread
    // starts listening right after it starts) until it runs or has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!impl.finished && std::chrono::steady_clock::now() < deadline) {
        if (impl.serving && impl.server.is_running()) {
            impl.stop_once();
            return;
        }
        impl.changed.wait_for(lock, std::chrono::milliseconds(1));
    }
}

}  // namespace kelmor
