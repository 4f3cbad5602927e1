// The task runtime: nothing waits behind a blocked job, failures reach the join.
#include "platform/task_runtime.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/eventually.h"

namespace kelmor {
namespace {

using namespace std::chrono_literals;

// A gate that blocked jobs wait on; opened at the end of each test so no job outlives it
// for long. Waits are bounded so a fault cannot hang the test run.
struct Gate {
    std::promise<void> open_promise;
    std::shared_future<void> opened = open_promise.get_future().share();
    void open() { open_promise.set_value(); }
    // Outlasts every bound of the test, so a job held here cannot get free by itself.
    bool wait() const { return opened.wait_for(2 * testing::kHangBound) == std::future_status::ready; }
};

template <class T>
bool finishes_within(Join<T>& join, std::chrono::milliseconds limit, Result<T>& out) {
    auto waiter = std::async(std::launch::async, [&] { return join.join(); });
    if (waiter.wait_for(limit) != std::future_status::ready) return false;
    out = waiter.get();
    return true;
}

TEST(TaskRuntime, JobsAnswerTheirValues) {
    TaskRuntime runtime;
    auto number = runtime.spawn([] { return 42; });
    auto text = runtime.spawn_blocking([] { return std::string("값"); });
    auto nothing = runtime.spawn([] {});
    EXPECT_EQ(number.join(), 42);
    EXPECT_EQ(text.join(), "값");
    EXPECT_TRUE(nothing.join());
}

TEST(TaskRuntime, AJobsOwnFailureIsItsValueNotAFailedJoin) {
    // Command bodies answer Result<T>; an error they return must come back as that value.
    TaskRuntime runtime;
    auto job = runtime.spawn([]() -> Result<int> { return fail("엔진이 실행 중이 아닙니다."); });
    const auto joined = job.join();
    ASSERT_TRUE(joined);
    ASSERT_FALSE(*joined);
    EXPECT_EQ(joined->error(), "엔진이 실행 중이 아닙니다.");
}

TEST(TaskRuntime, AThrowingJobGivesAFailedJoinWithItsText) {
    TaskRuntime runtime;
    struct Case {
        const char* name;
        std::function<int()> job;
        std::string text;
    };
    const Case cases[] = {
        {"standard exception", [] () -> int { throw std::runtime_error("boom"); }, "task failed: boom"},
        {"anything else", [] () -> int { throw 7; }, "task failed: unknown exception"},
    };
    for (const auto& c : cases) {
        auto task = runtime.spawn(c.job);
        const auto joined = task.join();
        ASSERT_FALSE(joined) << c.name;
        EXPECT_EQ(joined.error(), c.text) << c.name;
    }
    // The worker that met the exception keeps serving.
    EXPECT_EQ(runtime.spawn([] { return 1; }).join(), 1);
}

// Code that answers the page itself, outside a task, turns a throw into the same text, and a
// job's own Result is passed on as it is rather than wrapped.
TEST(RunCatchingFailure, GivesTheFailedJoinsTextForAThrowAndKeepsAJobsOwnResult) {
    struct Case {
        const char* name;
        std::function<Result<int>()> job;
        Result<int> outcome;
    };
    const Case cases[] = {
        {"value", [] { return Result<int>(4); }, 4},
        {"own failure", [] { return Result<int>(fail("refused")); }, fail("refused")},
        {"standard exception", []() -> Result<int> { throw std::runtime_error("boom"); }, fail("task failed: boom")},
        {"anything else", []() -> Result<int> { throw 7; }, fail("task failed: unknown exception")},
    };
    for (const auto& c : cases) {
        const Result<int> outcome = run_catching_failure(c.job);
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
    bool ran = false;
    EXPECT_TRUE(run_catching_failure([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(run_catching_failure([]() { throw std::logic_error("late"); }), Result<void>(fail("task failed: late")));
}

TEST(TaskRuntime, NoJobWaitsBehindABlockedOne) {
    struct Case {
        const char* name;
        bool blocking_pool;
    };
    for (const Case c : {Case{"tasks", false}, Case{"blocking pool", true}}) {
        TaskRuntime runtime;
        Gate gate;
        auto spawn = [&](auto job) { return c.blocking_pool ? runtime.spawn_blocking(job) : runtime.spawn(job); };
        // Several jobs block at once, submitted back to back (no idle worker can take them).
        std::vector<Join<bool>> blocked;
        for (int i = 0; i < 8; ++i) blocked.push_back(spawn([&gate] { return gate.wait(); }));
        auto free_job = spawn([] { return true; });
        Result<bool> outcome;
        EXPECT_TRUE(finishes_within(free_job, testing::kHangBound, outcome)) << c.name;
        gate.open();
        for (auto& job : blocked) EXPECT_EQ(job.join(), true) << c.name;
    }
}

TEST(TaskRuntime, IdleWorkersAreReusedWithoutQueueingBehindBusyOnes) {
    TaskRuntime runtime;
    // Leave idle workers behind, then block more jobs than there are idle workers.
    for (int i = 0; i < 3; ++i) runtime.spawn([] {}).join();
    Gate gate;
    std::vector<Join<bool>> blocked;
    for (int i = 0; i < 6; ++i) blocked.push_back(runtime.spawn([&gate] { return gate.wait(); }));
    auto free_job = runtime.spawn([] { return true; });
    Result<bool> outcome;
    EXPECT_TRUE(finishes_within(free_job, testing::kHangBound, outcome));
    gate.open();
    for (auto& job : blocked) EXPECT_EQ(job.join(), true);
}

TEST(TaskRuntime, BlockingWorkRunsWhileManyTasksBlock) {
    TaskRuntime runtime;
    Gate gate;
    std::vector<Join<bool>> tasks;
    for (int i = 0; i < 64; ++i) tasks.push_back(runtime.spawn([&gate] { return gate.wait(); }));
    auto blocking = runtime.spawn_blocking([] { return 4; });
    Result<int> direct;
    EXPECT_TRUE(finishes_within(blocking, testing::kHangBound, direct));
    EXPECT_EQ(direct, 4);
    // A task that waits for blocking work (as a browser sign-in does) is answered.
    auto waits_for_blocking = runtime.spawn([&] { return runtime.spawn_blocking([] { return 5; }).join().value(); });
    Result<int> outcome;
    EXPECT_TRUE(finishes_within(waits_for_blocking, testing::kHangBound, outcome));
    EXPECT_EQ(outcome, 5);
    gate.open();
    for (auto& task : tasks) EXPECT_EQ(task.join(), true);
}

TEST(TaskRuntime, JobsOutliveTheRuntime) {
    std::atomic<bool> ran{false};
    Gate gate;
    std::optional<Join<void>> join;
    {
        TaskRuntime runtime;
        join.emplace(runtime.spawn([&] {
            gate.wait();
            ran = true;
        }));
    }
    gate.open();
    EXPECT_TRUE(join->join());
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kelmor
