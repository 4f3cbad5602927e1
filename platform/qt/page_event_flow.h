#pragma once
// The engine's events on their way to the page, held within a bound. An event counts from the
// moment its forwarder hands it over until the page's script reports it handled; a forwarder
// that finds the bound reached waits, so that it stops reading the engine's output and a fast
// engine is held back by its own pipe instead of filling the launcher's memory.
//
// No wait can close a circle: only forwarders wait, the GUI thread never does (it sends,
// counts reports and resets), and close() ends every wait when the application ends.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace kelmor::qt {

class PageEventFlow {
public:
    // At most this many events, and this many bytes of their payloads (one event always fits).
    static constexpr std::size_t kMaxEvents = 256;
    static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;

    explicit PageEventFlow(std::size_t max_events = kMaxEvents, std::size_t max_bytes = kMaxBytes);

    // A forwarder's thread: waits while the bound is reached. True when the event goes out
    // (it counts from now on); false when it is to be dropped: no page listens yet (events
    // sent before the page listens are lost), or the application is ending.
    bool admit(std::size_t bytes);
    // The same without waiting, for an event raised on the GUI thread itself.
    bool admit_now(std::size_t bytes);

    // GUI thread. An admitted event was sent to the page, or found no page and was dropped.
    bool page_listening() const;
    void sent(std::size_t bytes);
    void dropped(std::size_t bytes);
    // The page's script: it listens (a new page: whatever an earlier one had not handled is
    // forgotten), it has handled `count` more of the events sent to it, in order.
    void listening();
    void handled(std::size_t count);
    // The page's process has ended: nothing listens until a page connects again.
    void page_gone();
    // The application ends: every wait ends and every later event is dropped.
    void close();

    // What is in flight now (for tests and figures).
    std::size_t events_in_flight() const;

private:
    bool has_room_locked(std::size_t bytes) const;
    bool count_in_locked(std::size_t bytes);
    void count_out_locked(std::size_t bytes);
    void forget_sent_locked();
    // What the earlier page had not reported handled is forgotten.
    void new_page(bool listening);

    const std::size_t max_events_;
    const std::size_t max_bytes_;
    mutable std::mutex mutex_;
    std::condition_variable room_;
    bool listening_ = false;
    bool closed_ = false;
    std::size_t events_ = 0;
    std::size_t bytes_ = 0;
    std::deque<std::size_t> sent_;  // sizes of the events sent and not yet reported handled
};

}  // namespace kelmor::qt
