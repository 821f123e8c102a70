// General-purpose timers TMR0..TMR5 (one model per block).
//
// Registers: cnt 0x00, cmp 0x04, intfl 0x0C, ctrl0 0x10, ctrl1 0x18. pwm,
// nolcmp and wkfl (PWM, dead time, wake-up) are not modelled: touching them
// stops the run.
//
// Each timer has two 16-bit halves, A (bits 15..0 of every register) and B
// (bits 31..16); with CASCADE (ctrl1 bit 31) half A is one 32-bit timer and
// half B is unused.
//
// - Clock: CLKEN_x in ctrl0 makes CLKRDY_x in ctrl1 read 1 four core clocks
//   later. The half counts at its input clock divided by 2^CLKDIV_x. Inputs
//   by CLKSEL_x: TMR0..TMR3 0 peripheral clock (core clock / 2), 1 ISO
//   60 MHz, 2 IBRO 7.3728 MHz, 3 ERTCO 32768 Hz; TMR4 0 IBRO, 1 ERTCO,
//   2 INRO 30 kHz; TMR5 0 IBRO, 1 IBRO / 8, 2 INRO. The low-power timers have
//   no peripheral-clock input. A clock switch of the core while a timer runs
//   on the peripheral clock is not followed (the rate is taken at the last
//   register write).
// - Enable: EN_x in ctrl0, with the clock ready, starts the half four core
//   clocks later; from then ctrl1 CLKEN_x (bit 2 / 18) reads 1 and the count
//   advances with virtual time (computed when read, so cnt is no steady
//   register). Clearing EN_x stops it at once. Only one-shot mode (MODE_x 0)
//   counts; enabling any other mode stops the run.
// - One-shot: when the count reaches cmp the half stops there and switches
//   itself off (EN_x and the running bit clear) and IRQ_x in intfl is set.
//   The timer's interrupt line is high while IRQ_x and IE_x (ctrl1) are both
//   set for either half.
// - A write to cnt clears WRDONE_A and WRDONE_B in intfl and sets both four
//   core clocks later. intfl bits are cleared by writing 1.
// - A reset (GCR) brings every register to 0.
#pragma once

#include <array>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/irq.h"
#include "sim/engine/regs.h"
#include "sim/engine/time.h"

namespace sim {

enum class TmrReg { Cnt, Cmp, Intfl, Ctrl0, Ctrl1 };

class Tmr : public RegisterBlock<TmrReg> {
  public:
    using Reg = TmrReg;
    // The inputs CLKSEL chooses from (null: none).
    using Sources = std::array<const Clock *, 4>;
    Tmr(int index, Scheduler &sched, const Clock &pclk, Sources sources, IrqLine irq);
    bool steady(uint32_t addr) const override;
    void reset() override;

  protected:
    uint32_t read(Reg r) override;
    void write(Reg r, uint32_t value) override;

  private:
    struct Half {
        bool clock_ready = false;
        bool running = false;
        Time since = 0;             // when the half's bits of CNT were last brought up to date
        Scheduler::EventId end = 0; // the one-shot end, while running
    };

    bool cascade() const;
    bool used(int h) const { return h == 0 || !cascade(); }
    uint32_t mask(int) const { return cascade() ? 0xFFFFFFFFu : 0xFFFFu; }
    uint32_t field(uint32_t reg, int h) const { return (reg >> (16 * h)) & mask(h); }
    unsigned clkdiv(int h) const { return (regs_[Reg::Ctrl0] >> (16 * h + 4)) & 0xF; }
    uint64_t source_hz(int h) const;
    Time ticks_time(int h, uint64_t n) const;
    uint64_t ticks_since(int h) const;
    uint64_t ticks_to_cmp(int h) const;
    uint32_t count(int h) const;
    void set_count(int h, uint32_t v)
    {
        regs_[Reg::Cnt] = (regs_[Reg::Cnt] & ~(mask(h) << (16 * h))) | (v << (16 * h));
    }
    void sync();
    void schedule_end(int h);
    void start(int h);
    void stop(int h);
    void one_shot_end(int h);
    void write_ctrl0(uint32_t value);
    uint32_t ctrl1() const;
    void update_irq();
    Time sync_time() const;

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    const Clock &pclk_;
    Sources sources_;
    IrqLine irq_;
    RegisterFile<Reg> regs_;
    Half half_[2];
};

} // namespace sim
