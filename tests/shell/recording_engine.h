#pragma once
// An engine stand-in for the shell's tests: a child handle that records every line written
// to it, or fails the write the way a dead engine pipe does.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "platform/child_process.h"

namespace kelmor::testing {

class RecordingEngine {
public:
    // What the engine's standard input received, in order.
    std::string received() {
        std::lock_guard lock(shared_->mutex);
        return shared_->bytes;
    }
    // Called with each write before it is recorded (to look at the launcher at that moment).
    void on_write(std::function<void()> hook) {
        std::lock_guard lock(shared_->mutex);
        shared_->hook = std::move(hook);
    }
    void fail_writes_with(std::string text) {
        std::lock_guard lock(shared_->mutex);
        shared_->failure = std::move(text);
    }
    // Stores a handle on this engine in state, as the engine start does.
    void store_in(EngineState& state) {
        state.with_lock([&](EngineState::Slot& slot) { slot = std::make_unique<Handle>(shared_); });
    }

private:
    struct Shared {
        std::mutex mutex;
        std::string bytes;
        std::string failure;
        std::function<void()> hook;
    };

    class Handle : public ChildHandle {
    public:
        explicit Handle(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        WriteOutcome write_before(std::span<const char> bytes, Deadline) override {
            std::function<void()> hook;
            {
                std::lock_guard lock(shared_->mutex);
                hook = shared_->hook;
            }
            if (hook) hook();
            std::lock_guard lock(shared_->mutex);
            if (!shared_->failure.empty()) {
                return std::unexpected(WriteFailure{WriteFailure::Kind::Failed, 0, shared_->failure});
            }
            shared_->bytes.append(bytes.data(), bytes.size());
            return {};
        }
        Result<void> kill() override { return {}; }
        int pid() const override { return 0; }

    private:
        std::shared_ptr<Shared> shared_;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// Leaves the lock of state with its unusable mark, as a holder that threw does.
inline void poison(EngineState& state) {
    try {
        state.with_lock([](EngineState::Slot&) { throw std::runtime_error("holder failed"); });
    } catch (const std::runtime_error&) {
    }
}

}  // namespace kelmor::testing
