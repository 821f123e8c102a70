#include "sim/engine/clock.h"

namespace sim {

void Clock::set_hz(uint64_t hz)
{
    hz_ = hz;
    for (auto &fn : listeners_) fn();
}

DividedClock::DividedClock(std::string name, Clock &parent, unsigned div) : Clock(std::move(name), parent.hz() / div)
{
    parent.on_change([this, &parent, div] { set_hz(parent.hz() / div); });
}

namespace {
uint64_t whole_period_ps(uint64_t hz) { return 1000000000000ull % hz == 0 ? 1000000000000ull / hz : 0; }
} // namespace

CycleCounter::CycleCounter(Scheduler &sched, Clock &clock) : sched_(sched), clock_(clock)
{
    anchor_hz_ = clock.hz();
    period_ps_ = whole_period_ps(anchor_hz_);
    clock.on_change([this] { rate_changed(); });
}

uint64_t CycleCounter::cycles() const
{
    const Time since = sched_.now() - anchor_time_;
    if (period_ps_) return anchor_cycles_ + since / period_ps_;
    return anchor_cycles_ + uint64_t((__uint128_t(since) * anchor_hz_) / 1000000000000ull);
}

Time CycleCounter::time_at_cycle(uint64_t cycle) const
{
    if (cycle <= anchor_cycles_) return anchor_time_;
    if (period_ps_) return anchor_time_ + (cycle - anchor_cycles_) * period_ps_;
    const __uint128_t n = __uint128_t(cycle - anchor_cycles_) * 1000000000000ull;
    return anchor_time_ + Time((n + anchor_hz_ - 1) / anchor_hz_);
}

void CycleCounter::rate_changed()
{
    anchor_cycles_ = cycles();
    anchor_time_ = sched_.now();
    anchor_hz_ = clock_.hz();
    period_ps_ = whole_period_ps(anchor_hz_);
}

} // namespace sim
