// The CPU as the rest of the board sees it: time per register access, idle
// polls, WFI, PRIMASK, exception entry.
//
// Built for the host, the firmware is the CPU: its register accesses, WFI and
// masking are calls into this class, and an exception is taken by calling the
// handler (call_handler, which the host port supplies). Run as the chip image
// on an instruction-level core, that core attaches itself: it counts the time
// of the instructions between register accesses, keeps PRIMASK and the active
// exception, and enters handlers through its own exception model; the poll
// detection and the wait for an interrupt stay here.
#pragma once

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/jitter.h"
#include "sim/engine/run.h"
#include "sim/engine/time.h"

namespace sim {

// What the core asks of its interrupt controller.
class InterruptController {
  public:
    virtual ~InterruptController() = default;
    // The exception number to take next (enabled and pending, masking
    // aside), -1 if none.
    virtual int next_exception() const = 0;
    // The core takes exception n: it is no longer pending.
    virtual void acknowledge(unsigned n) = 0;
    // True when next_exception() is sure to say none: the core asks this
    // inline after every access, before the call.
    bool quiet() const { return ready_word_ && !*ready_word_ && !*ready_flag_; }

  protected:
    // Zero and false while nothing is pending and enabled (kept by the
    // controller's blocks); unset, the core always asks next_exception().
    const uint32_t *ready_word_ = nullptr;
    const bool *ready_flag_ = nullptr;
};

class Cpu {
  public:
    // An instruction-level core.
    class Core {
      public:
        virtual ~Core() = default;
        // Bring virtual time up to the instruction that is about to touch a
        // register.
        virtual void sync() = 0;
        // An interrupt may have become ready: take it at the next
        // instruction boundary where it can be taken.
        virtual void interrupts_changed() = 0;
        virtual bool primask() const = 0;
        virtual uint32_t active_vector() const = 0;
        // Where the firmware is, for fault messages ("" if unknown).
        virtual std::string where() const = 0;
    };

    Cpu(Run &run, Scheduler &sched, CycleCounter &cycles, InterruptController &ic)
        : run_(run), sched_(sched), cycles_(cycles), ic_(ic)
    {}
    static constexpr unsigned kAccessCycles = 4; // a register access and the code around it
    static constexpr unsigned kPollCycles = 32;  // one pass of a tight poll loop, once it is seen
    static constexpr unsigned kMaxPollCycles = 1024;
    static constexpr unsigned kIdlePolls = 16;   // unchanged reads of a steady register = idle
    static constexpr unsigned kSharedCycles = 2; // a load or store of a word shared with a handler

    // The host port: run the handler of exception `vector`.
    std::function<void(unsigned vector)> call_handler;

    // Hand the CPU to an instruction-level core; `access_cycles` is what a
    // register access adds to the instruction that makes it. Repeated reads
    // of a steady register then cost no more than that (the instructions of
    // the poll loop are counted by the core); counters keep the growing
    // stride.
    void attach(Core *core, unsigned access_cycles);
    Core *core() const { return core_; }

    void before_access()
    {
        if (core_) core_->sync();
    }
    // A register access is done: the CPU spends its cycles, then takes any
    // interrupt that became ready. Inline: every access comes through here.
    [[gnu::always_inline]] void read_done(uint32_t addr, uint32_t value, const Device &from)
    {
        hints_ = 0;
        if (addr == last_addr_) [[unlikely]]
            return repeated_read(addr, value, from);
        repeats_ = 0;
        last_addr_ = addr;
        last_value_ = value;
        spend(access_cycles_);
    }
    [[gnu::always_inline]] void write_done()
    {
        hints_ = 0;
        repeats_ = 0;
        last_addr_ = 0;
        spend(access_cycles_);
    }
    void wfi();
    void poll_hint();
    // Reads of the register the last access read, since the first of them.
    unsigned repeated_reads() const { return repeats_; }
    // An instruction-level core counted n more reads of that register, each
    // giving the value the last one gave and each spending what one such read
    // spends (a poll's passes it did not run, none of them the one the idle
    // rule stops at): the poll goes on from there as if they were made.
    void count_repeated_reads(unsigned n) { repeats_ += n; }
    // The firmware waits for something only an event can bring (polling the
    // register at addr, or 0: RAM): time jumps to the next event, or, with
    // none scheduled, the run ends as the runner says (on_idle) or faults.
    void idle(uint32_t addr);
    // The host-built firmware loaded or stored a word it shares with an
    // interrupt handler: the access takes its time, then any interrupt that
    // became ready is taken, as after a register access. Polls and idle
    // detection are the registers' and the hints' business: this leaves them
    // as they are.
    void shared_access() { spend(kSharedCycles); }
    // The firmware waits, reading the register at addr until a bit it
    // wants is set (the host's zeb_wait_set); 0: the wait is over. While the
    // register is steady and nothing is due, a read cannot see a change:
    // the wait's reads up to the next event are not made, their time is
    // spent all the same (the same cycles as each read, in the same order,
    // so virtual time does not move). An interrupt handler's reads are no
    // part of it.
    void wait_on(uint32_t addr) { wait_addr_ = addr; }
    void irq_disable() { primask_ = true; }
    void irq_enable();
    bool primask() const { return core_ ? core_->primask() : primask_; }
    uint32_t active_vector() const { return core_ ? core_->active_vector() : active_vector_; }
    uint64_t interrupts_taken() const { return taken_; }
    // An exception is taken; `chained` when it comes straight after a
    // handler's return, before any instruction of the code that handler
    // interrupted. Exceptions chained this many times in a row (one, or
    // several taking turns) have handlers that return with their causes
    // still pending: the interrupted code would never run again, so the run
    // stops there.
    static constexpr unsigned kStormEntries = 100000;
    void count_interrupt(unsigned vector, bool chained);
    std::string where() const { return core_ ? core_->where() : std::string(); }
    // Something an interrupt waits for may have changed (a line rose).
    void interrupts_changed() { take_interrupts(); }
    // With a seed, the host-built firmware takes an interrupt that became
    // ready at one of the next kMaxDeferred access points after the first
    // (register or shared-word accesses, poll hints), as the chip takes it
    // at any instruction of the code around them; WFI and unmasking still
    // take it at once, as the chip does. An instruction-level core has its
    // own (emulator.h).
    static constexpr unsigned kMaxDeferred = 3;
    void set_jitter(const Jitter &j) { deferral_ = Deferral(j, kMaxDeferred); }

  private:
    [[gnu::always_inline]] void spend(unsigned cycles)
    {
        cycles_.run_cycles(cycles);
        take_interrupts(true);
    }
    unsigned repeat_cost(unsigned repeats, uint32_t addr, const Device &from) const;
    void repeated_read(uint32_t addr, uint32_t value, const Device &from);
    void wait_for_change(uint32_t addr, unsigned cost, const Device &from);
    void take_interrupts(bool access_point = false)
    {
        // After a register access the core needs to look only when something
        // is ready, masked or not (a line that rose says so itself).
        if (core_) {
            if (!access_point || !ic_.quiet()) core_->interrupts_changed();
            return;
        }
        if (primask_ || active_vector_ != 0 || ic_.quiet() || ic_.next_exception() < 0) {
            deferral_.clear(); // nothing the core could take now waits
            return;
        }
        if (access_point && deferral_.wait()) return;
        deferral_.clear();
        take_ready();
    }
    void take_ready();
    void enter(unsigned vector);

    Run &run_;
    Scheduler &sched_;
    CycleCounter &cycles_;
    InterruptController &ic_;
    Core *core_ = nullptr;
    unsigned access_cycles_ = kAccessCycles;
    bool stride_steady_ = true; // growing stride for steady registers too (host)
    bool primask_ = false;
    uint32_t active_vector_ = 0;
    uint64_t taken_ = 0;
    std::bitset<256> chain_vectors_; // the exceptions taken back to back, and how often
    unsigned chain_entries_ = 0;
    uint32_t last_addr_ = 0, last_value_ = 0;
    unsigned repeats_ = 0;
    unsigned hints_ = 0;
    uint32_t wait_addr_ = 0; // the register a wait reads (wait_on)
    Deferral deferral_{Jitter(), kMaxDeferred};
};

} // namespace sim
