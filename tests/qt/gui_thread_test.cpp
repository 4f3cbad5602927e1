// Work handed to the GUI thread: runs there, runs at once when already there, and never
// leaves a waiting thread stuck once the queue closes during shutdown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/qt/core_application.h"
#include "platform/qt/gui_thread.h"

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
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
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
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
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
    std::atomic<bool> queued = false;
    auto waited = std::async(std::launch::async, [&] {
        queued = true;
        return run_on_gui_thread_and_wait([&] { ran = true; });
    });
    while (!queued) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the job is in the queue now
    close_gui_thread_queue();
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the waiting thread is stuck";
    EXPECT_FALSE(waited.get());
    EXPECT_FALSE(ran);
}

TEST_F(GuiThreadTest, AClosedQueueRefusesWork) {
    close_gui_thread_queue();
    EXPECT_FALSE(post_to_gui_thread([] {}));
    auto waited = std::async(std::launch::async, [] { return run_on_gui_thread_and_wait([] {}); });
    ASSERT_EQ(waited.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(waited.get());
}

}  // namespace
}  // namespace kelmor::qt
