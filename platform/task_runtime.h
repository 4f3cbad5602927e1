#pragma once
// The task runtime: asynchronous command bodies and the engine event forwarders run as tasks,
// long waits (a browser sign-in may wait 300 s) run on the pool for blocking work.
//
// A task never waits behind another task: each pool hands a job to an idle worker or starts a
// new one, and workers that stay idle for a while end. A job that throws does not end the
// process; its Join reports a failure whose text names the exception.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.h"

namespace kelmor {

namespace detail {

template <class T>
struct JoinState {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> outcome;

    void finish(Result<T> value) {
        {
            std::lock_guard lock(mutex);
            outcome.emplace(std::move(value));
        }
        done.notify_all();
    }
};

std::string describe_task_failure(std::exception_ptr failure);

// A pool of detached worker threads that grows on demand; each worker carries thread_name.
class WorkerPool {
public:
    explicit WorkerPool(std::string thread_name);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

// The job's value, or the failed join's text when it threw.
template <class F>
auto run_caught(F& job) -> Result<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    try {
        if constexpr (std::is_void_v<T>) {
            job();
            return Result<T>{};
        } else {
            return Result<T>(job());
        }
    } catch (...) {
        return fail(describe_task_failure(std::current_exception()));
    }
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

}  // namespace detail

// Runs job here, on the calling thread, and gives what it returned; a job that throws gives
// the text a failed join of a task gives ("task failed: ..."), so that code which answers the
// page itself answers a throw the same way a task's answer does. A job that returns a Result
// gives that Result (its own failure stays as it is); any other job gives Result<its value>.
template <class F>
auto run_catching_failure(F&& job) {
    using T = std::invoke_result_t<F&>;
    auto outcome = detail::run_caught(job);
    if constexpr (detail::IsResult<T>::value) {
        if (!outcome) return T(std::unexpected(std::move(outcome.error())));
        return T(std::move(*outcome));
    } else {
        return outcome;
    }
}

// The awaitable result of one job. Dropping it detaches the job; nothing cancels it.
template <class T>
class Join {
public:
    explicit Join(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}

    // Waits for the job. A job that threw gives the failed join's text.
    Result<T> join() {
        std::unique_lock lock(state_->mutex);
        state_->done.wait(lock, [&] { return state_->outcome.has_value(); });
        return std::move(*state_->outcome);
    }

private:
    std::shared_ptr<detail::JoinState<T>> state_;
};

class TaskRuntime {
public:
    TaskRuntime();
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    template <class F>
    auto spawn(F&& job) {
        return submit(*tasks_, std::forward<F>(job));
    }

    template <class F>
    auto spawn_blocking(F&& job) {
        return submit(*blocking_, std::forward<F>(job));
    }

    // Runs job on the pool for blocking work and then, as a new task, next with the job's
    // outcome (a job that threw gives the failed join's text). The caller does not wait, so
    // no task worker is held while the job blocks: a task that hands its rest over as next
    // ends here, and its rest goes on once the job is done.
    template <class F, class Next>
    void spawn_blocking_then(F&& job, Next&& next) {
        using T = std::invoke_result_t<std::decay_t<F>&>;
        (void)submit(*blocking_, [tasks = tasks_, job = std::forward<F>(job), next = std::forward<Next>(next)]() mutable {
            Result<T> outcome = detail::run_caught(job);
            (void)submit(*tasks, [next = std::move(next), outcome = std::move(outcome)]() mutable {
                next(std::move(outcome));
            });
        });
    }

private:
    template <class F>
    static auto submit(detail::WorkerPool& pool, F&& job) {
        using T = std::invoke_result_t<std::decay_t<F>&>;
        auto state = std::make_shared<detail::JoinState<T>>();
        pool.submit([state, job = std::forward<F>(job)]() mutable { state->finish(detail::run_caught(job)); });
        return Join<T>(std::move(state));
    }

    // Shared with the blocking jobs whose rest still has to run as a task.
    std::shared_ptr<detail::WorkerPool> tasks_;
    std::unique_ptr<detail::WorkerPool> blocking_;
};

}  // namespace kelmor
