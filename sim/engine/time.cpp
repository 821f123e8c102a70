/*
 * Keeps pending events in a heap of small entries that index slots of events_, reused through
 * free_. Cancelling only flags an event, and settle() then keeps a live one on top, so next_due_
 * stays right for the inline advance_to(). run_next() moves time to the earliest event and runs
 * it.
 */
#include "sim/engine/time.h"

#include <algorithm>

namespace sim {

Scheduler::EventId Scheduler::at(Time when, std::function<void()> fn)
{
    const EventId id = next_id_++;
    // A time already past becomes now, so the clock never runs backwards.
    if (when < now_) when = now_;
    uint32_t slot;
    if (free_.empty()) {
        slot = uint32_t(events_.size());
        events_.push_back(Event{std::move(fn)});
    } else {
        slot = free_.back();
        free_.pop_back();
        events_[slot] = Event{std::move(fn)};
    }
    heap_.push_back(Entry{when, id, slot});
    std::push_heap(heap_.begin(), heap_.end(), Later{});
    if (when < next_due_) next_due_ = when;
    return id;
}

// The event is flagged where it lies and dropped when it comes to the top;
// when flagged events outnumber the live ones they are swept out at once.
void Scheduler::cancel(EventId id)
{
    if (!id) return;
    for (const Entry &e : heap_) {
        Event &ev = events_[e.event];
        if (e.id != id || ev.cancelled) continue;
        ev.cancelled = true;
        ev.fn = nullptr;
        cancelled_++;
        break;
    }
    // With 17 flagged among 33 entries the sweep runs (34 > 33); among 34 it waits.
    if (cancelled_ > 16 && cancelled_ * 2 > heap_.size()) {
        std::erase_if(heap_, [this](const Entry &e) {
            if (!events_[e.event].cancelled) return false;
            free_.push_back(e.event);
            return true;
        });
        // Erasing from the middle breaks the heap order, so it is rebuilt before settle() reads
        // the top.
        std::make_heap(heap_.begin(), heap_.end(), Later{});
        cancelled_ = 0;
    }
    settle();
}

void Scheduler::pop()
{
    std::pop_heap(heap_.begin(), heap_.end(), Later{});
    free_.push_back(heap_.back().event);
    heap_.pop_back();
}

void Scheduler::settle()
{
    while (!heap_.empty() && events_[heap_.front().event].cancelled) {
        pop();
        cancelled_--;
    }
    next_due_ = heap_.empty() ? kNever : heap_.front().when;
}

bool Scheduler::run_next()
{
    if (heap_.empty()) return false;
    const Time when = heap_.front().when;
    // The action is moved out and the queue settled before it runs, because it may schedule or
    // cancel events itself, reusing this slot or making events_ reallocate.
    std::function<void()> fn = std::move(events_[heap_.front().event].fn);
    pop();
    settle();
    if (when > now_) now_ = when;
    fn();
    return true;
}

} // namespace sim
