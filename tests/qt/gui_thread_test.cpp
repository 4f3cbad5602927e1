// Work handed to the GUI thread: runs there, runs at once when already there, and never
// leaves a waiting thread stuck once the queue closes during shutdown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "tests/qt/core_application.h"
#include "platform/qt/gui_thread.h"
#include "tests/support/sleeping_call.h"

namespace kelmor::qt {
namespace {

class GuiThreadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testing::ensure_core_application();
    }
    void SetUp() override { open_gui_thread_queue(); }
    void TearDown() override { close_gui_thread_queue(); }

    template <class Done>
    void pump_until(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

TEST_F(GuiThreadTest, AWaitingThreadGetsItsJobRunOnTheGuiThread) {
    std::atomic<bool> ran_on_gui = false;
    auto waited = std::async(std::launch::async, [&] {
        return run_on_gui_thread_and_wait([&] { ran_on_gui = on_gui_thread(); });
    });
    pump_until([&] { return waited.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(ran_on_gui);
}

TEST_F(GuiThreadTest, OnTheGuiThreadTheJobRunsAtOnce) {
    bool ran = false;
    EXPECT_TRUE(run_on_gui_thread_and_wait([&] { ran = true; }));
    EXPECT_TRUE(ran);
}

TEST_F(GuiThreadTest, ClosingTheQueueReleasesAThreadWaitingForAJobThatNeverRan) {
    std::atomic<bool> ran = false;
    const auto job_alive = std::make_shared<int>();  // held by the job as long as it exists
    std::promise<std::filesystem::path> waiter;
    auto waiting_thread = waiter.get_future();
    auto waited = std::async(std::launch::async, [&] {
        waiter.set_value(kelmor::testing::calling_thread());
        return run_on_gui_thread_and_wait([&ran, held = job_alive] { ran = true; });
    });
    // The thread waits for its job only once the job is queued, and then holds none of it: the
    // one share besides the test's is the queued job's.
    ASSERT_TRUE(kelmor::testing::wait_until_sleeping_in(waiting_thread.get(), SYS_futex))
        << "the thread never came to wait for its job";
    ASSERT_EQ(job_alive.use_count(), 2) << "the job is not in the queue";
    close_gui_thread_queue();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the waiting thread is stuck";
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(ran);
    EXPECT_EQ(job_alive.use_count(), 1) << "the queue still holds the job";
}

TEST_F(GuiThreadTest, AClosedQueueRefusesWork) {
    close_gui_thread_queue();
    EXPECT_FALSE(post_to_gui_thread([] {}));
    auto waited = std::async(std::launch::async, [] { return run_on_gui_thread_and_wait([] {}); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(waited.get());
}

}  // namespace
}  // namespace kelmor::qt
