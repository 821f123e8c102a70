#include "sim/engine/time.h"

namespace sim {

Scheduler::EventId Scheduler::at(Time when, std::function<void()> fn)
{
    const EventId id = next_id_++;
    queue_.push(Event{when < now_ ? now_ : when, id, std::move(fn)});
    return id;
}

void Scheduler::cancel(EventId id)
{
    if (id) cancelled_.insert(id);
}

void Scheduler::drop_cancelled()
{
    while (!queue_.empty()) {
        auto it = cancelled_.find(queue_.top().id);
        if (it == cancelled_.end()) return;
        cancelled_.erase(it);
        queue_.pop();
    }
}

Time Scheduler::next_time()
{
    drop_cancelled();
    return queue_.empty() ? kNever : queue_.top().when;
}

void Scheduler::advance_to(Time t)
{
    while (next_time() <= t) run_next();
    if (t > now_) now_ = t;
}

bool Scheduler::run_next()
{
    drop_cancelled();
    if (queue_.empty()) return false;
    Event ev = queue_.top();
    queue_.pop();
    if (ev.when > now_) now_ = ev.when;
    ev.fn();
    return true;
}

} // namespace sim
