// Clocks. A clock has a rate, which the block that generates it sets (the
// clock controller, an oscillator that starts); the blocks it feeds read the
// rate when they need it and may ask to hear of changes. A derived clock
// follows its parent through a fixed divider.
//
// CycleCounter counts the periods of one clock against virtual time, across
// rate changes: the core's cycle count and the time at which a given cycle
// comes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/engine/time.h"

namespace sim {

class Clock {
  public:
    explicit Clock(std::string name, uint64_t hz = 0) : name_(std::move(name)), hz_(hz) {}
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

    const std::string &name() const { return name_; }
    uint64_t hz() const { return hz_; }
    void set_hz(uint64_t hz);
    // Called after every setting of the rate (also to the same rate: a
    // switch between two sources of one rate), in the order asked for.
    void on_change(std::function<void()> fn) { listeners_.push_back(std::move(fn)); }
    // The time of n periods (0 for a stopped clock).
    Time period_time(uint64_t n) const { return hz_ ? cycles_to_ps(n, hz_) : 0; }

  private:
    std::string name_;
    uint64_t hz_;
    std::vector<std::function<void()>> listeners_;
};

// parent / div, following the parent.
class DividedClock : public Clock {
  public:
    DividedClock(std::string name, Clock &parent, unsigned div);
};

class CycleCounter {
  public:
    CycleCounter(Scheduler &sched, Clock &clock);
    uint64_t hz() const { return clock_.hz(); }
    // Periods since power-on.
    uint64_t cycles() const { return sched_.now() == at_.time ? at_.cycles : cycles_at(sched_.now()); }
    Time time_at_cycle(uint64_t cycle) const; // first time at which cycles() >= cycle
    // First cycle that starts at or after t (UINT64_MAX for kNever). The
    // last answer is kept: an instruction-level core asks for the next
    // event's cycle at every look at the time, most often for the same event.
    uint64_t first_cycle_at(Time t) const
    {
        if (t != memo_time_) {
            memo_time_ = t;
            memo_cycle_ = compute_first_cycle_at(t);
        }
        return memo_cycle_;
    }
    Time cycles_to_time(uint64_t n) const { return cycles_to_ps(n, clock_.hz()); }
    // The CPU spends n periods: time moves to the start of the n-th period
    // from the current one. A few periods from where the last call left time
    // cost no division.
    void run_cycles(uint64_t n)
    {
        if (sched_.now() != at_.time || n > kStepLimit)
            seek(cycles() + n);
        else
            step(n);
        sched_.advance_to(at_.time);
    }

  private:
    static constexpr uint64_t kStepLimit = 16;
    // A cycle and the time it starts: time = anchor_time_ + ps, where ps is
    // (cycles - anchor_cycles_) periods rounded up, kept as whole + rem / hz.
    struct Cursor {
        uint64_t cycles = 0;
        Time time = 0;
        Time whole = 0;
        uint64_t rem = 0;
    };
    uint64_t cycles_at(Time t) const;
    uint64_t compute_first_cycle_at(Time t) const;
    void seek(uint64_t cycle);
    // The same as seek(at_.cycles + n), by adding n periods to the cursor.
    void step(uint64_t n)
    {
        if (at_.cycles < anchor_cycles_) [[unlikely]]
            return seek(at_.cycles + n);
        at_.cycles += n;
        at_.whole += n * period_whole_;
        at_.rem += n * period_rem_;
        while (at_.rem >= anchor_hz_) {
            at_.rem -= anchor_hz_;
            at_.whole++;
        }
        at_.time = anchor_time_ + at_.whole + (at_.rem ? 1 : 0);
    }
    void set_rate();
    void rate_changed();

    Scheduler &sched_;
    Clock &clock_;
    // cycles() = anchor_cycles_ + (now - anchor_time_) at hz.
    Time anchor_time_ = 0;
    uint64_t anchor_cycles_ = 0;
    uint64_t anchor_hz_ = 0;
    uint64_t period_whole_ = 0, period_rem_ = 0; // one period: whole + rem / hz picoseconds
    Cursor at_;
    mutable Time memo_time_ = kNever; // first_cycle_at's last question and answer (for this rate)
    mutable uint64_t memo_cycle_ = UINT64_MAX;
};
} // namespace sim
