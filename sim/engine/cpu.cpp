#include "sim/engine/cpu.h"

#include <algorithm>
#include <vector>

#include "sim/engine/fault.h"

namespace sim {

void Cpu::attach(Core *core, unsigned access_cycles)
{
    core_ = core;
    access_cycles_ = core ? access_cycles : kAccessCycles;
    stride_steady_ = core == nullptr;
}

// What the n-th repeated read of one register costs. A poll of a counter (a
// register that changes with time alone) goes on at growing strides: each
// pass costs about a sixteenth of the time polled so far, up to
// kMaxPollCycles. Long waits stay fast and short ones overshoot by a
// sixteenth at most. (A steady register needs no stride on an
// instruction-level core: the poll is seen as idle after kIdlePolls reads
// and time jumps to the next event.)
unsigned Cpu::repeat_cost(unsigned repeats, uint32_t addr, const Device &from) const
{
    if (repeats > 8 && (stride_steady_ || !from.steady(addr)))
        return std::min<unsigned>(kPollCycles << std::min<unsigned>((repeats - 8) / 16, 10), kMaxPollCycles);
    return access_cycles_;
}

// A read of the register the last access read: a poll.
void Cpu::repeated_read(uint32_t addr, uint32_t value, const Device &from)
{
    const unsigned cost = repeat_cost(++repeats_, addr, from);
    const bool same = value == last_value_;
    if (same && repeats_ >= kIdlePolls && from.steady(addr)) {
        idle(addr);
        repeats_ = 0;
        return spend(cost);
    }
    last_value_ = value;
    if (addr == wait_addr_ && same && from.steady(addr)) return wait_for_change(addr, cost, from);
    spend(cost);
}

// A wait (wait_on) has read the same value of a steady register again. Its next reads, up to the first that comes when an event is due,
// would read that value again (no event, so no write, interrupt or change of
// rate in between): they are counted instead of made, read by read, with
// their costs and the idle rule above, and time moves once.
void Cpu::wait_for_change(uint32_t addr, unsigned cost, const Device &from)
{
    if (deferral_.waiting()) return spend(cost); // a deferred interrupt comes first (see idle)
    const uint64_t due = cycles_.first_cycle_at(sched_.next_time());
    uint64_t next = cycles_.cycles() + cost; // the cycle of the loop's next read
    while (next < due) {
        const unsigned next_cost = repeat_cost(++repeats_, addr, from);
        if (repeats_ >= kIdlePolls) {
            cycles_.run_cycles(next - cycles_.cycles());
            idle(addr);
            repeats_ = 0;
            return spend(next_cost);
        }
        next += next_cost;
    }
    spend(next - cycles_.cycles());
}

void Cpu::poll_hint()
{
    last_addr_ = 0;
    cycles_.run_cycles(kPollCycles);
    take_interrupts(true);
    if (++hints_ >= kIdlePolls) {
        idle(0);
        hints_ = 0;
    }
}

// The firmware waits for something only an event can bring: jump to it.
// Not while a ready interrupt is deferred (set_jitter): the core takes it
// within a few instructions, at the access point the seed drew, so the
// wait goes on without a jump until then.
void Cpu::idle(uint32_t addr)
{
    if (deferral_.waiting()) return;
    if (sched_.next_time() == kNever) {
        if (run_.on_idle && run_.on_idle()) return;
        if (run_.on_idle) run_.stop(0, "");
        if (addr) fault("the firmware polls 0x%08X, and nothing can ever change it", addr);
        fault("the firmware waits for an interrupt handler, and nothing can ever raise one");
    }
    sched_.run_next();
}

void Cpu::wfi()
{
    last_addr_ = 0;
    cycles_.run_cycles(1);
    // WFI wakes on any pending enabled interrupt, masked or not.
    while (ic_.next_exception() < 0) {
        if (sched_.next_time() == kNever) {
            if (run_.on_idle && run_.on_idle()) continue;
            if (run_.on_idle) run_.stop(0, "");
            fault("WFI with no interrupt enabled that could ever wake the core");
        }
        sched_.run_next();
    }
    take_interrupts();
}

void Cpu::irq_enable()
{
    primask_ = false;
    take_interrupts();
}

// Handlers run one after another (tail-chained) while interrupts are
// ready: the interrupted code gets no instruction in between.
void Cpu::take_ready()
{
    for (bool chained = false;; chained = true) {
        const int n = ic_.next_exception();
        if (n < 0) return;
        ic_.acknowledge(unsigned(n));
        count_interrupt(unsigned(n), chained);
        enter(unsigned(n));
        if (primask_) return;
    }
}

void Cpu::count_interrupt(unsigned vector, bool chained)
{
    taken_++;
    if (!chained) {
        chain_vectors_.reset();
        chain_entries_ = 0;
    }
    chain_vectors_.set(vector);
    if (++chain_entries_ < kStormEntries) return;
    std::vector<std::string> names;
    for (unsigned v = 0; v < chain_vectors_.size(); v++)
        if (chain_vectors_[v])
            names.push_back(v >= 16 ? "interrupt " + std::to_string(v - 16) : "exception " + std::to_string(v));
    if (names.size() == 1)
        fault(
            "%s was taken %u times back to back: its handler returns with the interrupt still pending (is its flag "
            "cleared?), so the code it interrupted never runs again",
            names[0].c_str(), chain_entries_);
    std::string list = names[0];
    for (size_t i = 1; i < names.size(); i++) list += (i + 1 == names.size() ? " and " : ", ") + names[i];
    fault(
        "%s were taken %u times back to back, in turn: their handlers return with interrupts still pending (are their "
        "flags cleared?), so the code they interrupted never runs again",
        list.c_str(), chain_entries_);
}

void Cpu::enter(unsigned vector)
{
    if (!call_handler) fault("exception %u taken, and no core runs handlers", vector);
    active_vector_ = vector;
    wait_addr_ = 0;         // the handler's reads are no part of a wait it interrupted
    cycles_.run_cycles(12); // exception entry
    call_handler(vector);
    cycles_.run_cycles(12); // exception return
    active_vector_ = 0;
}

} // namespace sim
