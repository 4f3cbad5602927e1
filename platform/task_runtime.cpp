#include "platform/task_runtime.h"

#include <chrono>
#include <thread>

#include "platform/os.h"

namespace kelmor {
namespace detail {

std::string describe_task_failure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return std::string("task failed: ") + e.what();
    } catch (...) {
        return "task failed: unknown exception";
    }
}

// Workers live detached and own a share of this state, so a pool can be destroyed while its
// jobs still run (the process may end with tasks in flight).
struct WorkerPool::Shared {
    const std::string thread_name;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t idle = 0;
    bool closing = false;
};

namespace {

constexpr auto kIdleLifetime = std::chrono::seconds(15);

void worker_loop(std::shared_ptr<WorkerPool::Shared> shared) {
    name_this_thread(shared->thread_name);
    std::unique_lock lock(shared->mutex);
    for (;;) {
        if (shared->queue.empty()) {
            if (shared->closing) return;
            ++shared->idle;
            const bool woken = shared->wake.wait_for(lock, kIdleLifetime, [&] {
                return !shared->queue.empty() || shared->closing;
            });
            --shared->idle;
            if (!woken) return;  // idle too long
            continue;
        }
        auto job = std::move(shared->queue.front());
        shared->queue.pop_front();
        lock.unlock();
        job();  // exceptions are caught inside the job wrapper
        job = nullptr;
        lock.lock();
    }
}

}  // namespace

WorkerPool::WorkerPool(std::string thread_name) : shared_(std::make_shared<Shared>(std::move(thread_name))) {}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
    }
    shared_->wake.notify_all();
}

void WorkerPool::submit(std::function<void()> job) {
    std::unique_lock lock(shared_->mutex);
    shared_->queue.push_back(std::move(job));
    // Only hand the job to an idle worker when there are more idle workers than queued jobs;
    // otherwise start a new one, so that a job never waits behind a running job.
    if (shared_->idle >= shared_->queue.size()) {
        lock.unlock();
        shared_->wake.notify_one();
        return;
    }
    lock.unlock();
    std::thread(worker_loop, shared_).detach();
}

}  // namespace detail

TaskRuntime::TaskRuntime()
    : tasks_(std::make_shared<detail::WorkerPool>("task-worker")),
      blocking_(std::make_unique<detail::WorkerPool>("blocking-worker")) {}

TaskRuntime::~TaskRuntime() = default;

}  // namespace kelmor
