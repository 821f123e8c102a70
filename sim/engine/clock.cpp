/*
 * Converts between virtual time and clock cycles across rate changes. A new rate passes through
 * the listeners, down divided clocks to the counter, which then sets a new anchor. Cycles and
 * times are computed from that anchor at one constant rate.
 */
#include "sim/engine/clock.h"

namespace sim {

void Clock::set_hz(uint64_t hz)
{
    // Stored before the calls, since listeners read the new rate through hz().
    hz_ = hz;
    for (auto &fn : listeners_) fn();
}

DividedClock::DividedClock(std::string name, Clock &parent, unsigned div) : Clock(std::move(name), parent.hz() / div)
{
    parent.on_change([this, &parent, div] { set_hz(parent.hz() / div); });
}

namespace {
constexpr uint64_t kPsPerS = 1000000000000ull;
} // namespace

CycleCounter::CycleCounter(Scheduler &sched, Clock &clock) : sched_(sched), clock_(clock)
{
    set_rate();
    clock.on_change([this] { rate_changed(); });
}

void CycleCounter::set_rate()
{
    anchor_hz_ = clock_.hz();
    period_whole_ = anchor_hz_ ? kPsPerS / anchor_hz_ : 0;
    period_rem_ = anchor_hz_ ? kPsPerS % anchor_hz_ : 0;
    memo_time_ = kNever; // answers for the old rate
    memo_cycle_ = UINT64_MAX;
    seek(anchor_cycles_);
}

uint64_t CycleCounter::cycles_at(Time t) const
{
    const Time since = t - anchor_time_;
    if (!period_rem_) return anchor_cycles_ + since / period_whole_;
    return anchor_cycles_ + uint64_t((__uint128_t(since) * anchor_hz_) / kPsPerS);
}

Time CycleCounter::time_at_cycle(uint64_t cycle) const
{
    if (cycle <= anchor_cycles_) return anchor_time_;
    if (!period_rem_) return anchor_time_ + (cycle - anchor_cycles_) * period_whole_;
    const __uint128_t n = __uint128_t(cycle - anchor_cycles_) * kPsPerS;
    // Rounded up so that cycles_at() of the result gives this cycle: at 3 GHz, cycle 1 starts at
    // 334 ps, as 333 still counts 0.
    return anchor_time_ + Time((n + anchor_hz_ - 1) / anchor_hz_);
}

uint64_t CycleCounter::compute_first_cycle_at(Time t) const
{
    if (t == kNever || !anchor_hz_) return UINT64_MAX;
    if (t <= anchor_time_) return anchor_cycles_;
    const uint64_t c = cycles_at(t);
    // At 3 GHz, t = 400 falls in cycle 1, begun at 334, so the answer is 2.
    return time_at_cycle(c) < t ? c + 1 : c;
}

void CycleCounter::seek(uint64_t cycle)
{
    at_.cycles = cycle;
    at_.time = time_at_cycle(cycle);
    if (cycle <= anchor_cycles_) {
        at_.whole = at_.rem = 0;
    } else if (!period_rem_) {
        at_.whole = (cycle - anchor_cycles_) * period_whole_;
        at_.rem = 0;
    } else {
        const __uint128_t n = __uint128_t(cycle - anchor_cycles_) * kPsPerS;
        at_.whole = Time(n / anchor_hz_);
        // In units of 1/anchor_hz_ ps, so step() adds periods without drift.
        at_.rem = uint64_t(n % anchor_hz_);
    }
}

void CycleCounter::rate_changed()
{
    // Read before the anchor and rate are replaced, as it needs the old ones; a period under way
    // is dropped.
    anchor_cycles_ = cycles();
    anchor_time_ = sched_.now();
    set_rate();
}

} // namespace sim
