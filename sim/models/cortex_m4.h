// The Cortex-M4 core blocks the firmware uses: NVIC (enable and pending
// bits), SCB (VTOR, SCR, CPACR, and the fault configuration and status
// registers CCR, SHCSR, CFSR, HFSR, MMFAR, BFAR) and SysTick, and the core's view of them
// as its interrupt controller.
#pragma once

#include <array>
#include <functional>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/cpu.h"
#include "sim/engine/irq.h"
#include "sim/engine/regs.h"
#include "sim/engine/time.h"

namespace sim {

// Interrupt lines are level-sensitive: a line that is high makes its
// interrupt pending (the pending bit latches the rise), and an interrupt
// whose line is still high when its handler returns is taken again.
class Nvic : public Device, public IrqSink {
  public:
    static constexpr int kIrqs = 104;
    std::string name() const override { return "NVIC"; }
    uint32_t size() const override { return 0x200; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    const char *reg_name(uint32_t addr) const override;
    std::vector<RegisterSet> register_sets() const override;
    bool has_register(uint32_t addr, bool write) const override;
    void reset() override;
    void set_level(int line, bool level) override;
    IrqLine line(int irq) { return IrqLine(this, irq); }

    void set_pending(int irq);
    void clear_pending(int irq);
    bool enabled(int irq) const { return enable_[irq / 32] >> (irq % 32) & 1; }
    bool pending(int irq) const { return (pending_[irq / 32] | level_[irq / 32]) >> (irq % 32) & 1; }
    // Lowest-numbered interrupt that is enabled and pending, -1 if none.
    int next_ready() const { return ready_ ? first_ready() : -1; }
    // Non-zero while an interrupt is enabled and pending.
    const uint32_t &ready_summary() const { return ready_; }

  private:
    int first_ready() const;
    // Keeps ready_ after a change of the bits of word w.
    void update(int w)
    {
        ready_ = (ready_ & ~(1u << w)) | (uint32_t((enable_[w] & (pending_[w] | level_[w])) != 0) << w);
    }

    uint32_t ready_ = 0; // bit w: word w has an interrupt enabled and pending
    std::array<uint32_t, 8> enable_{};
    std::array<uint32_t, 8> pending_{};
    std::array<uint32_t, 8> level_{};
};

class Scb : public Device {
  public:
    enum class Reg { Cpuid, Icsr, Vtor, Aircr, Scr, Ccr, Shcsr, Cfsr, Hfsr, Mmfar, Bfar, Cpacr };
    // CCR: what the core traps besides what it always traps.
    static constexpr Field kUnalignTrp = bit(3), kDiv0Trp = bit(4);
    // SHCSR: UsageFault and BusFault enabled (else such a fault escalates to HardFault).
    static constexpr Field kUsgFaultEna = bit(18), kBusFaultEna = bit(17);
    // CFSR's usage fault bits (UFSR, its upper half) and HFSR's FORCED.
    static constexpr uint32_t kUndefInstr = 1u << 16, kInvState = 1u << 17, kNoCp = 1u << 19;
    static constexpr uint32_t kUnaligned = 1u << 24, kDivByZero = 1u << 25;
    // CFSR's bus fault bits (BFSR): a fetch or a data access that no memory
    // answered, and BFAR holding that data address.
    static constexpr uint32_t kIBusErr = 1u << 8, kPreciseErr = 1u << 9, kBfarValid = 1u << 15;
    static constexpr uint32_t kForced = 1u << 30;

    explicit Scb(const Cpu &cpu);
    std::string name() const override { return "SCB"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    const char *reg_name(uint32_t addr) const override { return regs_.name_at(addr - base()); }
    std::vector<RegisterSet> register_sets() const override { return {{regs_.defs()}}; }
    bool has_register(uint32_t addr, bool write) const override;
    void reset() override;

    uint32_t vtor() const { return regs_[Reg::Vtor]; }
    uint32_t scr() const { return regs_[Reg::Scr]; }
    uint32_t cpacr() const { return regs_[Reg::Cpacr]; }
    uint32_t ccr() const { return regs_[Reg::Ccr]; }
    uint32_t cfsr() const { return regs_[Reg::Cfsr]; }
    uint32_t hfsr() const { return regs_[Reg::Hfsr]; }
    // A usage fault: its CFSR bits are set; returns the exception the core
    // takes for it, 6 (UsageFault) when SHCSR enables that, else 3
    // (HardFault, with HFSR.FORCED).
    unsigned usage_fault(uint32_t cfsr_bits);
    // A bus fault: a fetch from where no memory is (data: false), or a data
    // access at addr (BFAR); returns 5 (BusFault) when SHCSR enables that,
    // else 3 (HardFault, with HFSR.FORCED).
    unsigned bus_fault(bool data, uint32_t addr);
    // Core exceptions that a block made pending (SysTick: exception 15).
    bool systick_pending = false;
    // Called after a write to CCR (the core's traps changed).
    std::function<void()> on_ccr;

  private:
    const Cpu &cpu_;
    RegisterFile<Reg> regs_;
};

// SysTick (its registers from 0x10 of its page) counts down at the core clock from LOAD to 0, reloads, and sets
// COUNTFLAG at every wrap; a read of CTRL clears COUNTFLAG.
enum class SysTickReg { Ctrl, Load, Val, Calib };

class SysTick : public RegisterBlock<SysTickReg> {
  public:
    using Reg = SysTickReg;
    SysTick(Scheduler &sched, Clock &core, CycleCounter &cycles, Scb &scb);
    bool steady(uint32_t addr) const override;
    void reset() override;

    bool running() const { return regs_[Reg::Ctrl] & 1; }

  protected:
    uint32_t read(Reg r) override;
    void write(Reg r, uint32_t value) override;
    uint32_t peek(Reg r) override;

  private:
    uint32_t load() const { return regs_[Reg::Load]; }
    uint32_t current_val() const;
    void restart(uint32_t val);
    void schedule_wrap();

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    CycleCounter &cycles_;
    Scb &scb_;
    RegisterFile<Reg> regs_;
    uint32_t val_at_start_ = 0;
    uint64_t start_cycle_ = 0; // core cycle at which val_at_start_ held
    bool countflag_ = false;
    Scheduler::EventId wrap_event_ = 0;
};

// The exceptions the core can take, as it asks for them: SysTick first, then
// the lowest-numbered interrupt (all priorities are equal).
class CoreInterrupts : public InterruptController {
  public:
    CoreInterrupts(Nvic &nvic, Scb &scb) : nvic_(nvic), scb_(scb)
    {
        ready_word_ = &nvic.ready_summary();
        ready_flag_ = &scb.systick_pending;
    }
    int next_exception() const override;
    void acknowledge(unsigned n) override;

  private:
    Nvic &nvic_;
    Scb &scb_;
};

} // namespace sim
