#include "sim/engine/cpu.h"

#include <algorithm>

#include "sim/engine/fault.h"

namespace sim {

void Cpu::attach(Core *core, unsigned access_cycles)
{
    core_ = core;
    access_cycles_ = core ? access_cycles : kAccessCycles;
    stride_steady_ = core == nullptr;
}

// A read of the register the last access read: a poll.
void Cpu::repeated_read(uint32_t addr, uint32_t value, const Device &from)
{
    unsigned cost = access_cycles_;
    repeats_++;
    // A poll of a counter (a register that changes with time alone) goes
    // on at growing strides: each pass costs about a sixteenth of the
    // time polled so far, up to kMaxPollCycles. Long waits stay fast and
    // short ones overshoot by a sixteenth at most. (A steady register
    // needs no stride on an instruction-level core: the poll is seen as
    // idle after kIdlePolls reads and time jumps to the next event.)
    if (repeats_ > 8 && (stride_steady_ || !from.steady(addr)))
        cost = std::min<unsigned>(kPollCycles << std::min<unsigned>((repeats_ - 8) / 16, 10), kMaxPollCycles);
    if (value == last_value_ && repeats_ >= kIdlePolls && from.steady(addr)) {
        idle(addr);
        repeats_ = 0;
    }
    last_value_ = value;
    spend(cost);
}

void Cpu::poll_hint()
{
    last_addr_ = 0;
    cycles_.run_cycles(kPollCycles);
    take_interrupts();
    if (++hints_ >= kIdlePolls) {
        idle(0);
        hints_ = 0;
    }
}

// The firmware waits for something only an event can bring: jump to it.
void Cpu::idle(uint32_t addr)
{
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

void Cpu::take_ready()
{
    for (;;) {
        const int n = ic_.next_exception();
        if (n < 0) return;
        ic_.acknowledge(unsigned(n));
        enter(unsigned(n));
        if (primask_) return;
    }
}

void Cpu::enter(unsigned vector)
{
    if (!call_handler) fault("exception %u taken, and no core runs handlers", vector);
    taken_++;
    active_vector_ = vector;
    cycles_.run_cycles(12); // exception entry
    call_handler(vector);
    cycles_.run_cycles(12); // exception return
    active_vector_ = 0;
}

} // namespace sim
