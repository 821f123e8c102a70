// Virtual time and the event scheduler of the virtual board.
//
// Time is counted in picoseconds from power-on. Models schedule events
// (a character shifted out, an oscillator ready, a counter wrapping); the CPU
// side advances time by the cost of what the firmware does and jumps straight
// to the next event when the firmware sleeps or idles in a poll loop.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_set>
#include <vector>

namespace sim {

using Time = uint64_t; // picoseconds
constexpr Time kPsPerUs = 1000000;
constexpr Time kPsPerMs = 1000000000;
constexpr Time kNever = UINT64_MAX;

// Picoseconds of n periods of a clock of hz.
inline Time cycles_to_ps(uint64_t n, uint64_t hz) { return static_cast<Time>((static_cast<__uint128_t>(n) * 1000000000000ull) / hz); }

class Scheduler {
  public:
    using EventId = uint64_t;

    Time now() const { return now_; }
    EventId at(Time when, std::function<void()> fn);
    EventId after(Time delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }
    void cancel(EventId id);
    // Time of the earliest pending event, kNever if none.
    Time next_time();
    // Move time forward to `t`, running every event due on the way in order.
    void advance_to(Time t);
    bool run_next(); // jump to and run the earliest event; false if none

  private:
    struct Event {
        Time when;
        EventId id;
        std::function<void()> fn;
        bool operator>(const Event &o) const { return when != o.when ? when > o.when : id > o.id; }
    };
    void drop_cancelled();

    Time now_ = 0;
    EventId next_id_ = 1;
    std::priority_queue<Event, std::vector<Event>, std::greater<Event>> queue_;
    std::unordered_set<EventId> cancelled_;
};

} // namespace sim
