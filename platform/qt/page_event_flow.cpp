/*
 * Counts events and payload bytes in flight under one mutex; room_ wakes waiting forwarders
 * whenever the counts drop, listening changes or the flow closes. An admitted event is counted in,
 * then the GUI thread either records its size in sent_ or counts it out as dropped, and the page's
 * reports count sent_ out from the front. A new or gone page forgets all of sent_, so a vanished
 * page never holds the bound.
 */
#include "platform/qt/page_event_flow.h"

#include <algorithm>

namespace kelmor::qt {

PageEventFlow::PageEventFlow(std::size_t max_events, std::size_t max_bytes)
    : max_events_(max_events), max_bytes_(max_bytes) {}

// An empty flow always has room, so one payload above max_bytes still goes out: with a 4 MiB bound
// and nothing in flight, a 6 MiB event is admitted, and the next one waits until it is counted
// out.
bool PageEventFlow::has_room_locked(std::size_t bytes) const {
    return events_ == 0 || (events_ < max_events_ && bytes_ + bytes <= max_bytes_);
}

// Checked again after any wait, so a wake by close or page_gone drops the event instead of
// counting it.
bool PageEventFlow::count_in_locked(std::size_t bytes) {
    if (closed_ || !listening_) return false;
    ++events_;
    bytes_ += bytes;
    return true;
}

bool PageEventFlow::admit(std::size_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return closed_ || !listening_ || has_room_locked(bytes); });
    return count_in_locked(bytes);
}

// Skips the room check because the GUI thread never waits, so such events can carry the counts
// past the bound.
bool PageEventFlow::admit_now(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    return count_in_locked(bytes);
}

bool PageEventFlow::page_listening() const {
    std::lock_guard lock(mutex_);
    return listening_ && !closed_;
}

void PageEventFlow::sent(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    sent_.push_back(bytes);
}

void PageEventFlow::count_out_locked(std::size_t bytes) {
    // Clamping at zero keeps the counters from wrapping when more is counted out than was counted
    // in.
    events_ -= std::min<std::size_t>(events_, 1);
    bytes_ -= std::min(bytes_, bytes);
}

void PageEventFlow::dropped(std::size_t bytes) {
    {
        std::lock_guard lock(mutex_);
        count_out_locked(bytes);
    }
    room_.notify_all();
}

void PageEventFlow::forget_sent_locked() {
    for (const std::size_t bytes : sent_) count_out_locked(bytes);
    sent_.clear();
}

void PageEventFlow::listening() { new_page(true); }

void PageEventFlow::new_page(bool listening) {
    {
        std::lock_guard lock(mutex_);
        forget_sent_locked();
        listening_ = listening;
    }
    room_.notify_all();
}

// With three sizes in sent_, a count of 5 counts out those three and ignores the rest.
void PageEventFlow::handled(std::size_t count) {
    {
        std::lock_guard lock(mutex_);
        // A report from a page that has since been replaced may name events it never had.
        for (; count > 0 && !sent_.empty(); --count) {
            count_out_locked(sent_.front());
            sent_.pop_front();
        }
    }
    room_.notify_all();
}

void PageEventFlow::page_gone() { new_page(false); }

void PageEventFlow::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    room_.notify_all();
}

std::size_t PageEventFlow::events_in_flight() const {
    std::lock_guard lock(mutex_);
    return events_;
}

}  // namespace kelmor::qt
