#include "signin/callback_listener.h"

#include <thread>

#include "signin/callback_query.h"
#include "signin/signin_result_page.h"

namespace kelmor {
namespace {

constexpr const char* kResultPageContentType = "text/html; charset=utf-8";

// Serves the one request; the text is handed over only after the answer has been written.
template <class ValueRule>
void serve_callback(TextSender& sender, LoopbackServer& server, std::string_view key, ValueRule rule) {
    std::string value;
    server.serve_one(
        [&](const LoopbackRequest& request) {
            if (auto raw = callback_query_value(request.target, key)) value = rule(*raw);
            return LoopbackAnswer{signin_result_page(accept_language_value(request.headers)), kResultPageContentType};
        },
        [&] { sender.send(std::move(value)); });
}

}  // namespace

void google_callback_listener(TextSender sender, std::shared_ptr<LoopbackServer> server) {
    serve_callback(sender, *server, "code", [](std::string_view raw) { return decode_google_callback_value(raw); });
}

void apple_callback_listener(TextSender sender, std::shared_ptr<LoopbackServer> server) {
    serve_callback(sender, *server, "ott", [](std::string_view raw) { return std::string(raw); });
}

Result<CallbackListener> CallbackListener::start(CallbackListenerBody body) {
    auto server = LoopbackServer::bind_any_port();
    if (!server) return fail(server.error());
    auto [sender, receiver] = make_text_channel();
    std::thread(body, std::move(sender), *server).detach();
    return CallbackListener(std::move(*server), std::move(receiver));
}

CallbackListener::~CallbackListener() {
    if (server_) server_->stop();
}

std::expected<std::string, ReceiveFailure> wait_for_callback(TextReceiver receiver, std::chrono::milliseconds bound) {
    return receiver.receive_for(bound);
}

Result<std::string> await_callback_value(TaskRuntime& runtime, const CallbackListener& listener,
                                         std::chrono::milliseconds bound, std::string_view empty_value_text) {
    auto waited =
        runtime.spawn_blocking([receiver = listener.receiver(), bound] { return wait_for_callback(receiver, bound); })
            .join();
    if (!waited) return fail(waited.error());
    if (!*waited) return fail("로그인 시간이 초과됐습니다.");
    if ((*waited)->empty()) return fail(std::string(empty_value_text));
    return std::move(**waited);
}

}  // namespace kelmor
