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

// Reads events on a thread of its own until the channel closes or the time-out passes; in
// the latter case the thread keeps the receiver and goes on alone.
inline CollectedEvents collect_events(std::shared_ptr<ChildEventReceiver> receiver,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        CollectedEvents collected;
    };
    auto state = std::make_shared<State>();
    std::thread([state, receiver = std::move(receiver)] {
        while (auto event = receiver->recv()) {
            std::lock_guard lock(state->mutex);
            state->collected.events.push_back(std::move(*event));
        }
        std::lock_guard lock(state->mutex);
        state->collected.closed = true;
        state->changed.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    state->changed.wait_for(lock, timeout, [&] { return state->collected.closed; });
    return state->collected;
}

inline ChildCommand shell(const std::string& script) { return ChildCommand{.program = "/bin/sh", .args = {"-c", script}}; }

}  // namespace kelmor::testing
