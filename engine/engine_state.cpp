#include "engine/engine_state.h"

#include <condition_variable>
#include <deque>
#include <thread>

#include "platform/os.h"

namespace kelmor {

// The queue and its thread. The thread holds a share of it, so that a job that lets go of the
// last owner of the state (and so ends the state on the writer thread itself) finds its queue
// still there; the jobs after it are handed no state.
struct EngineState::Writer {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<WriteJob> jobs;
    EngineState* state = nullptr;  // none once the state has ended
    bool stopping = false;
    std::thread thread;

    static void run(const std::shared_ptr<Writer>& self) {
        name_this_thread("engine-writer");
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->changed.wait(lock, [&] { return !self->jobs.empty() || self->stopping; });
            if (self->jobs.empty()) return;
            WriteJob job = std::move(self->jobs.front());
            self->jobs.pop_front();
            // Read under the lock: the state can only end on this thread (inside a job) or
            // after this thread has ended, so it stays for the whole job.
            EngineState* state = self->state;
            lock.unlock();
            job(state);
            job = nullptr;  // its captures go now, not when the next job arrives
            lock.lock();
        }
    }
};

EngineState::EngineState(std::chrono::milliseconds write_bound)
    : write_bound_(write_bound), writer_(std::make_shared<Writer>()) {
    writer_->state = this;
}

EngineState::~EngineState() {
    {
        std::lock_guard lock(writer_->mutex);
        writer_->state = nullptr;
        writer_->stopping = true;
    }
    writer_->changed.notify_all();
    if (!writer_->thread.joinable()) return;
    if (writer_->thread.get_id() == std::this_thread::get_id()) {
        writer_->thread.detach();  // the state ends inside a job: the thread ends after it
    } else {
        writer_->thread.join();
    }
}

void EngineState::queue_write(WriteJob job) {
    {
        std::lock_guard lock(writer_->mutex);
        writer_->jobs.push_back(std::move(job));
        // Started with the first line, so that a state that never sends has no thread.
        if (!writer_->thread.joinable()) writer_->thread = std::thread(Writer::run, writer_);
    }
    writer_->changed.notify_one();
}

}  // namespace kelmor
