#pragma once
// EngineState: the application's one piece of shared state, a lock around the handle of the
// engine that was started last. A holder that throws while holding the lock leaves an
// unusable mark that is never cleared.
//
// Lines for the engine go out from one writer thread of the state's own, in the order in
// which they were queued, so that whoever sends one (the window's thread among them) never
// waits for an engine that has stopped reading; each write has a bound in time.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/child_process.h"

namespace kelmor {

// How long a line may wait for the engine to take it, from the moment it was sent.
inline constexpr std::chrono::milliseconds kEngineWriteBound{5000};

class EngineState {
public:
    using Slot = std::unique_ptr<ChildHandle>;

    explicit EngineState(std::chrono::milliseconds write_bound = kEngineWriteBound);
    // Lets the writes already queued end (each within its bound), then ends the writer thread.
    // Ended inside a job, on the writer thread itself, it cannot wait for them: the jobs still
    // queued then run without the state.
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // Runs fn(slot) under the lock and returns true. When the lock carries the unusable mark,
    // runs nothing and returns false. An exception escaping fn sets the mark and propagates.
    template <class F>
    bool with_lock(F&& fn) {
        std::lock_guard lock(mutex_);
        if (poisoned_) return false;
        try {
            fn(engine_child_);
        } catch (...) {
            poisoned_ = true;
            throw;
        }
        return true;
    }

    bool is_poisoned() {
        std::lock_guard lock(mutex_);
        return poisoned_;
    }

    std::chrono::milliseconds write_bound() const { return write_bound_; }

    // A job for the writer thread. It is handed the state, or nullptr when the state has ended
    // before the job's turn came (a job before it let go of the state's last owner): it must
    // then answer whoever waits for it without touching the state.
    using WriteJob = std::function<void(EngineState* state)>;

    // Runs job on the writer thread after every job queued before it; returns at once. The job
    // must not throw and must not wait for a later job.
    void queue_write(WriteJob job);

private:
    struct Writer;

    std::mutex mutex_;
    bool poisoned_ = false;
    Slot engine_child_;
    const std::chrono::milliseconds write_bound_;
    std::shared_ptr<Writer> writer_;
};

}  // namespace kelmor
