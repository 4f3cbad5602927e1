#pragma once
// Reading a real child's event channel in tests, with every wait bounded.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"

namespace kelmor::testing {

struct CollectedEvents {
    bool closed = false;  // false: the channel did not close within the time-out
    std::vector<ChildEvent> events;

    std::vector<std::string> chunks(ChildEvent::Kind kind) const {
        std::vector<std::string> out;
        for (const auto& e : events) {
            if (e.kind == kind) out.push_back(e.bytes);
        }
        return out;
    }
    std::string text(ChildEvent::Kind kind) const {
        std::string out;
        for (const auto& chunk : chunks(kind)) out += chunk;
        return out;
    }
};

// Reads a child's events on a thread of its own as they come, so that a test can wait for a
// given point of the conversation. Every wait is bounded; a reader left behind by a failed
// wait keeps the receiver and goes on alone.
class EventReader {
public:
    explicit EventReader(std::shared_ptr<ChildEventReceiver> receiver) : state_(std::make_shared<State>()) {
        std::thread([state = state_, receiver = std::move(receiver)] {
            while (auto event = receiver->recv()) {
                std::lock_guard lock(state->mutex);
                state->collected.events.push_back(std::move(*event));
                state->changed.notify_all();
            }
            std::lock_guard lock(state->mutex);
            state->collected.closed = true;
            state->changed.notify_all();
        }).detach();
    }

    // Waits until done(what has come so far) holds; false when the channel closed first or the
    // bound passed.
    template <class Done>
    bool wait_until(Done done, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, timeout, [&] { return done(state_->collected) || state_->collected.closed; }) &&
               done(state_->collected);
    }

    // What has come so far; closed once the channel closed within the bound.
    CollectedEvents until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, timeout, [&] { return state_->collected.closed; });
        return state_->collected;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        CollectedEvents collected;
    };
    std::shared_ptr<State> state_;
};

// Reads events until the channel closes or the time-out passes.
inline CollectedEvents collect_events(std::shared_ptr<ChildEventReceiver> receiver,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    return EventReader(std::move(receiver)).until_closed(timeout);
}

inline ChildCommand shell(const std::string& script) { return ChildCommand{.program = "/bin/sh", .args = {"-c", script}}; }

}  // namespace kelmor::testing
