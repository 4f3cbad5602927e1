// The bound on engine events in flight to the page: forwarders wait at the bound, reports from
// the page make room, and every wait ends when the page goes or the application ends.
#include "platform/qt/page_event_flow.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "tests/support/sleeping_call.h"

namespace kelmor::qt {
namespace {

using namespace std::chrono_literals;

// An admission on a thread of its own, as a forwarder makes it.
struct Admission {
    std::future<bool> admitted;
    std::filesystem::path thread;

    // Whether the admission waits: its thread sleeps in the flow's wait and has not answered.
    bool waits() {
        return kelmor::testing::wait_until_sleeping_in(thread, SYS_futex) &&
               admitted.wait_for(0s) == std::future_status::timeout;
    }
};

Admission admit_elsewhere(PageEventFlow& flow, std::size_t bytes) {
    std::promise<std::filesystem::path> admitter;
    auto admitting_thread = admitter.get_future();
    auto admitted = std::async(std::launch::async, [&flow, bytes, admitter = std::move(admitter)]() mutable {
        admitter.set_value(kelmor::testing::calling_thread());
        return flow.admit(bytes);
    });
    return {std::move(admitted), admitting_thread.get()};
}

// Admits and sends n events of `bytes` each, as the forwarder and the GUI thread do.
void send(PageEventFlow& flow, int n, std::size_t bytes = 10) {
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(flow.admit(bytes));
        flow.sent(bytes);
    }
}

TEST(PageEventFlow, BeforeThePageListensEventsAreDroppedAtOnce) {
    PageEventFlow flow(2, 1000);
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(flow.admit(10));
    EXPECT_FALSE(flow.admit_now(10));
    EXPECT_EQ(flow.events_in_flight(), 0u);
    EXPECT_FALSE(flow.page_listening());
}

TEST(PageEventFlow, AtTheBoundAForwarderWaitsUntilThePageReportsEventsHandled) {
    PageEventFlow flow(3, 1000);
    flow.listening();
    send(flow, 3);
    auto waiting = admit_elsewhere(flow, 10);
    ASSERT_TRUE(waiting.waits()) << "admitted past the bound";
    flow.handled(1);
    ASSERT_EQ(waiting.admitted.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(waiting.admitted.get());
    EXPECT_EQ(flow.events_in_flight(), 3u);
}

TEST(PageEventFlow, BytesAreBoundedTooButOneEventAlwaysFits) {
    PageEventFlow flow(100, 100);
    flow.listening();
    send(flow, 1, 60);
    auto waiting = admit_elsewhere(flow, 60);
    ASSERT_TRUE(waiting.waits()) << "120 bytes admitted under a bound of 100";
    flow.handled(1);
    ASSERT_EQ(waiting.admitted.wait_for(60s), std::future_status::ready);
    EXPECT_TRUE(waiting.admitted.get());
    flow.sent(60);
    flow.handled(1);
    // Larger than the whole bound: it goes out alone.
    EXPECT_TRUE(flow.admit(5000));
}

// The page's process ends, or the application ends: whoever waits goes on and drops.
TEST(PageEventFlow, EveryWaitEndsWhenThePageGoesOrTheApplicationEnds) {
    for (const bool page_goes : {true, false}) {
        SCOPED_TRACE(page_goes ? "page gone" : "closed");
        PageEventFlow flow(1, 1000);
        flow.listening();
        send(flow, 1);
        auto waiting = admit_elsewhere(flow, 10);
        ASSERT_TRUE(waiting.waits());
        if (page_goes) {
            flow.page_gone();
        } else {
            flow.close();
        }
        ASSERT_EQ(waiting.admitted.wait_for(60s), std::future_status::ready);
        EXPECT_FALSE(waiting.admitted.get());
        EXPECT_FALSE(flow.admit(10));
        EXPECT_EQ(flow.events_in_flight(), page_goes ? 0u : 1u);
    }
}

// A new page (a reload) forgets what the old one never reported; a report naming more events
// than were sent takes nothing below zero; an event that found no page gives its room back.
TEST(PageEventFlow, ANewPageStartsAfreshAndCountsNeverGoBelowZero) {
    PageEventFlow flow(2, 1000);
    flow.listening();
    send(flow, 2);
    flow.listening();
    EXPECT_EQ(flow.events_in_flight(), 0u);
    send(flow, 1);
    flow.handled(50);
    EXPECT_EQ(flow.events_in_flight(), 0u);
    ASSERT_TRUE(flow.admit(10));
    flow.dropped(10);
    EXPECT_EQ(flow.events_in_flight(), 0u);
    send(flow, 2);  // the room is all there again
}

}  // namespace
}  // namespace kelmor::qt
