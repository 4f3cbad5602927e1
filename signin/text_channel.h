#pragma once
// A channel that carries at most one text from a sender to a receiver, with a bounded
// receive that tells a time-out from a sender that went away without sending. Another party
// can end the receive first with a failure text of its own (the opener, when the browser it
// had taken as started fails after all).
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace kelmor {

// Why a receive gave no text.
struct ReceiveFailure {
    enum Kind { timed_out, closed, failed };
    Kind kind;
    std::string text;  // the other party's failure text; failed only

    bool operator==(Kind other) const { return kind == other; }
};

namespace detail {
struct TextChannelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::string> text;
    std::optional<std::string> failure;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

// Dropping the sender without sending closes the channel.
class TextSender {
public:
    explicit TextSender(std::shared_ptr<detail::TextChannelState> state) : state_(std::move(state)) {}
    TextSender(TextSender&&) noexcept = default;
    TextSender& operator=(TextSender&&) noexcept = default;
    TextSender(const TextSender&) = delete;
    TextSender& operator=(const TextSender&) = delete;
    ~TextSender() { close(); }

    // false when the receiver is gone, a text was sent already or the channel was failed.
    bool send(std::string text) {
        if (!state_) return false;
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_gone || state_->text || state_->failure) return false;
        state_->text = std::move(text);
        state_->changed.notify_all();
        return true;
    }

private:
    void close() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_gone = true;
        }
        state_->changed.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::TextChannelState> state_;
};

// Copyable so that it can travel into a job; the channel counts as received from until the
// last copy is gone.
class TextReceiver {
public:
    explicit TextReceiver(std::shared_ptr<detail::TextChannelState> state)
        : state_(std::move(state)), guard_(std::make_shared<Guard>(state_)) {}

    std::expected<std::string, ReceiveFailure> receive_for(std::chrono::milliseconds bound) const {
        std::unique_lock lock(state_->mutex);
        const bool ready = state_->changed.wait_for(
            lock, bound, [&] { return state_->text || state_->failure || state_->sender_gone; });
        if (state_->text) return std::move(*state_->text);
        if (state_->failure) return std::unexpected(ReceiveFailure{ReceiveFailure::failed, *state_->failure});
        return std::unexpected(ReceiveFailure{ready ? ReceiveFailure::closed : ReceiveFailure::timed_out, {}});
    }

    // Fails the channel with a text, unless a text or another failure came first; a receive
    // then ends with it at once. Copyable and callable from any thread, long after the receive
    // (it is then dropped); it keeps the channel open for nobody, which closes with its sender.
    std::function<void(std::string)> failure_reporter() const {
        return [state = state_](std::string failure) {
            {
                std::lock_guard lock(state->mutex);
                if (state->receiver_gone || state->text || state->failure) return;
                state->failure = std::move(failure);
            }
            state->changed.notify_all();
        };
    }

private:
    struct Guard {
        std::shared_ptr<detail::TextChannelState> state;
        ~Guard() {
            std::lock_guard lock(state->mutex);
            state->receiver_gone = true;
        }
    };
    std::shared_ptr<detail::TextChannelState> state_;
    std::shared_ptr<Guard> guard_;
};

inline std::pair<TextSender, TextReceiver> make_text_channel() {
    auto state = std::make_shared<detail::TextChannelState>();
    return {TextSender(state), TextReceiver(state)};
}

}  // namespace kelmor
