#include "sim/engine/time.h"

#include <algorithm>

namespace sim {

Scheduler::EventId Scheduler::at(Time when, std::function<void()> fn)
{
    const EventId id = next_id_++;
    if (when < now_) when = now_;
    heap_.push_back(Event{when, id, std::move(fn)});
    std::push_heap(heap_.begin(), heap_.end(), later);
    if (when < next_due_) next_due_ = when;
    return id;
}

// The event is flagged where it lies and dropped when it comes to the top;
// when flagged events outnumber the live ones they are swept out at once.
void Scheduler::cancel(EventId id)
{
    if (!id) return;
    for (Event &e : heap_) {
        if (e.id != id || e.cancelled) continue;
        e.cancelled = true;
        e.fn = nullptr;
        cancelled_++;
        break;
    }
    if (cancelled_ > 16 && cancelled_ * 2 > heap_.size()) {
        std::erase_if(heap_, [](const Event &e) { return e.cancelled; });
        std::make_heap(heap_.begin(), heap_.end(), later);
        cancelled_ = 0;
    }
    settle();
}

void Scheduler::settle()
{
    while (!heap_.empty() && heap_.front().cancelled) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
        cancelled_--;
    }
    next_due_ = heap_.empty() ? kNever : heap_.front().when;
}

bool Scheduler::run_next()
{
    if (heap_.empty()) return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Event ev = std::move(heap_.back());
    heap_.pop_back();
    settle();
    if (ev.when > now_) now_ = ev.when;
    ev.fn();
    return true;
}

} // namespace sim
