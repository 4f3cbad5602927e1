/*
 * Runs one browser sign-in callback. start binds a loopback server on any port and spawns a
 * detached thread; the thread serves one request, answers with the result page and only then sends
 * the extracted value over a text channel. await_callback_value moves the listener into a blocking
 * job that waits with a bound, drops the listener and maps the outcome on a follow-up task.
 */
#include "signin/callback_listener.h"

#include <optional>
#include <thread>

#include "signin/callback_query.h"
#include "signin/signin_result_page.h"

namespace kelmor {
namespace {

constexpr const char* kResultPageContentType = "text/html; charset=utf-8";

// Serves the one request; the text is handed over only after the answer has been written.
template <class ValueRule>
void serve_callback(TextSender& sender, LoopbackServer& server, std::string_view key, ValueRule rule) {
    // This stays "" when the query lacks the key, and the waiting side then reports
    // empty_value_text rather than a time-out.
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
    // The thread holds its own share of the server, so the server object lives until the thread
    // returns, even after the listener is dropped.
    std::thread(body, std::move(sender), *server).detach();
    return CallbackListener(std::move(*server), std::move(receiver));
}

CallbackListener::~CallbackListener() {
    // A moved-from listener has a null server_, so only the current owner stops the server.
    if (server_) server_->stop();
}

std::expected<std::string, ReceiveFailure> wait_for_callback(TextReceiver receiver, std::chrono::milliseconds bound) {
    return receiver.receive_for(bound);
}

void await_callback_value(TaskRuntime& runtime, CallbackListener listener, std::chrono::milliseconds bound,
                          std::string empty_value_text,
                          std::function<Result<SignInResult>(std::string value)> exchange, SignInAnswer answer) {
    // Shared so that the jobs stay copyable; the wait holds the listener's only share.
    auto held = std::make_shared<std::optional<CallbackListener>>(std::move(listener));
    const TextReceiver receiver = (*held)->receiver();
    runtime.spawn_blocking_then(
        [held, receiver, bound] {
            auto waited = wait_for_callback(receiver, bound);
            held->reset();  // a listener still waiting is stopped and its port released
            return waited;
        },
        [empty_value_text = std::move(empty_value_text), exchange = std::move(exchange),
         answer = std::move(answer)](Result<std::expected<std::string, ReceiveFailure>> waited) {
            Result<SignInResult> outcome = [&]() -> Result<SignInResult> {
                if (!waited) return fail(waited.error());
                if (!*waited) {
                    const ReceiveFailure& failure = waited->error();
                    // Only the opener's report carries its own text. timed_out and closed both
                    // become the time-out message.
                    if (failure == ReceiveFailure::failed) return fail(failure.text);
                    return fail("로그인 시간이 초과됐습니다.");
                }
                // This is checked before the exchange, so an empty value is never sent to the
                // service.
                if ((*waited)->empty()) return fail(empty_value_text);
                return run_catching_failure([&] { return exchange(std::move(**waited)); });
            }();
            answer(std::move(outcome));
        });
}

}  // namespace kelmor
