#pragma once
// EngineState: the application's one piece of shared state, a lock around the handle of the
// engine that was started last. A holder that throws while holding the lock leaves an
// unusable mark that is never cleared.
#include <memory>
#include <mutex>

#include "platform/child_process.h"

namespace kelmor {

class EngineState {
public:
    using Slot = std::unique_ptr<ChildHandle>;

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

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    Slot engine_child_;
};

}  // namespace kelmor
