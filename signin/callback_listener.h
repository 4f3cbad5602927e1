#pragma once
// The receiving end of a browser sign-in: a one-request loopback listener on a detached thread
// that answers the browser with the result page and only then hands one text over a channel,
// and the bounded wait for that text.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/loopback_server.h"
#include "platform/result.h"
#include "platform/task_runtime.h"
#include "signin/signin_result.h"
#include "signin/text_channel.h"

namespace kelmor {

inline constexpr std::chrono::milliseconds kCallbackWaitBound = std::chrono::seconds(300);

// Thread bodies: serve one request, hand over the `code` value (percent-decoded) or the `ott`
// value (as received), or "" when the request has none.
void google_callback_listener(TextSender sender, std::shared_ptr<LoopbackServer> server);
void apple_callback_listener(TextSender sender, std::shared_ptr<LoopbackServer> server);

using CallbackListenerBody = void (*)(TextSender, std::shared_ptr<LoopbackServer>);

// One sign-in attempt's listener, started on its own detached thread. Dropping it (when the
// attempt ends, with or without the value) stops a listener that is still waiting and
// releases its port, so an abandoned attempt leaves nothing bound.
class CallbackListener {
public:
    // The error is the server's text when 127.0.0.1:0 cannot be bound.
    static Result<CallbackListener> start(CallbackListenerBody body);

    CallbackListener(CallbackListener&&) noexcept = default;
    CallbackListener& operator=(CallbackListener&&) noexcept = default;
    ~CallbackListener();

    int port() const { return server_->port(); }
    // The receiving end, for wait_for_callback.
    TextReceiver receiver() const { return receiver_; }
    // Ends the attempt's wait with a failure text: for the opener, whose browser may fail only
    // after it has been taken as started.
    std::function<void(std::string)> opener_failure_reporter() const { return receiver_.failure_reporter(); }

private:
    CallbackListener(std::shared_ptr<LoopbackServer> server, TextReceiver receiver)
        : server_(std::move(server)), receiver_(std::move(receiver)) {}
    std::shared_ptr<LoopbackServer> server_;
    TextReceiver receiver_;
};

// Blocks until the text arrives (the value), the bound passes (timed_out), the listener
// ended without sending (closed, at once) or the opener reported its browser's failure
// (failed, at once, with the opener's text); whichever comes first.
std::expected<std::string, ReceiveFailure> wait_for_callback(TextReceiver receiver, std::chrono::milliseconds bound);

// The browser sign-ins' wait, which holds no task worker: wait_for_callback runs as one job on
// the pool for blocking work and the calling task goes on at once (it has nothing left to do).
// When the wait ends the listener is dropped, and a new task answers with exchange(value), or
// with the failed join's text, the opener's text when it reported its browser's failure,
// "로그인 시간이 초과됐습니다." for a time-out or a closed channel, or empty_value_text when
// the listener handed over "". An exchange that throws answers the failed task's text, so the
// answer always comes.
void await_callback_value(TaskRuntime& runtime, CallbackListener listener, std::chrono::milliseconds bound,
                          std::string empty_value_text,
                          std::function<Result<SignInResult>(std::string value)> exchange, SignInAnswer answer);

}  // namespace kelmor
