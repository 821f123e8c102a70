// Virtual time and the event scheduler of the virtual board.
//
// Time is counted in picoseconds from power-on. Models schedule events
// (a character shifted out, an oscillator ready, a counter wrapping); the CPU
// side advances time by the cost of what the firmware does and jumps straight
// to the next event when the firmware sleeps or idles in a poll loop.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace sim {

using Time = uint64_t; // picoseconds
constexpr Time kPsPerUs = 1000000;
constexpr Time kPsPerMs = 1000000000;
constexpr Time kNever = UINT64_MAX;

// Picoseconds of n periods of a clock of hz (in 64 bits while n * 10^12
// fits, as it does below 18 million periods: the common case, and a
// 128-bit division is a library call).
inline Time cycles_to_ps(uint64_t n, uint64_t hz)
{
    constexpr uint64_t kPsPerS = 1000000000000ull;
    if (n <= UINT64_MAX / kPsPerS) return n * kPsPerS / hz;
    return static_cast<Time>((static_cast<__uint128_t>(n) * kPsPerS) / hz);
}

class Scheduler {
  public:
    using EventId = uint64_t;

    Time now() const { return now_; }
    EventId at(Time when, std::function<void()> fn);
    EventId after(Time delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }
    void cancel(EventId id);
    // Events not yet run nor cancelled.
    size_t pending() const { return heap_.size() - cancelled_; }
    // Time of the earliest pending event, kNever if none.
    Time next_time() const { return next_due_; }
    // Move time forward to `t`, running every event due on the way in order.
    // Most moves pass no event: one comparison with the earliest one.
    void advance_to(Time t)
    {
        while (next_due_ <= t) run_next();
        if (t > now_) now_ = t;
    }
    bool run_next(); // jump to and run the earliest event; false if none

  private:
    // An event: its action and whether it was cancelled. The heap orders
    // small entries that point to them.
    struct Event {
        std::function<void()> fn;
        bool cancelled = false;
    };
    struct Entry {
        Time when;
        EventId id;
        uint32_t event;
    };
    // The heap's order: the earliest first, events of one time in the order made.
    struct Later {
        bool operator()(const Entry &a, const Entry &b) const
        {
            return a.when != b.when ? a.when > b.when : a.id > b.id;
        }
    };
    void pop();    // removes the top entry and frees its event
    void settle(); // drops cancelled events from the top, updates next_due_

    Time now_ = 0;
    EventId next_id_ = 1;
    Time next_due_ = kNever; // when of the earliest event not cancelled
    std::vector<Entry> heap_;
    std::vector<Event> events_;
    std::vector<uint32_t> free_; // unused slots of events_
    size_t cancelled_ = 0;       // cancelled events still in heap_
};

// The events one model has scheduled, so that its reset cancels them all:
// an event left from before a reset would act on the state after it (a
// character still being received landing in the emptied FIFO). A model
// schedules through its Events only.
class Events {
  public:
    explicit Events(Scheduler &sched) : sched_(sched) {}
    Events(const Events &) = delete;
    Events &operator=(const Events &) = delete;

    Scheduler::EventId at(Time when, std::function<void()> fn)
    {
        if (ids_.size() >= 2 * kept_ + 16) forget_past();
        const Scheduler::EventId id = sched_.at(when, std::move(fn));
        ids_.push_back({when, id});
        return id;
    }
    Scheduler::EventId after(Time delay, std::function<void()> fn) { return at(sched_.now() + delay, std::move(fn)); }
    void cancel(Scheduler::EventId id) { sched_.cancel(id); }
    void cancel_all()
    {
        for (const auto &[when, id] : ids_)
            if (when >= sched_.now()) sched_.cancel(id);
        ids_.clear();
        kept_ = 0;
    }

  private:
    // Events due before now have run.
    void forget_past()
    {
        std::erase_if(ids_,
                      [now = sched_.now()](const std::pair<Time, Scheduler::EventId> &e) { return e.first < now; });
        kept_ = ids_.size();
    }

    Scheduler &sched_;
    std::vector<std::pair<Time, Scheduler::EventId>> ids_;
    size_t kept_ = 0;
};

} // namespace sim
