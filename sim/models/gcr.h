// Global and low-power clock/reset control (GCR, LPGCR), the instruction
// cache controller and the SIMO regulator.
//
// The GCR generates the board's clocks: the system clock (the core's), the
// peripheral clock (half of it), the oscillators themselves, the SPI0 input
// (half the selected oscillator, before the system clock's divider) and the
// accelerator's clock (peripheral clock or ISO, divided). Oscillators become
// ready a start-up time after their enable bit is set; a change of
// SYSCLK_SEL clears SYSCLK_RDY until the new source runs the core. A reset
// bit written as 1 reads 1 until the peripheral's reset is over. Peripheral
// clocks start gated off (all pclkdis bits 1).
//
// Clock gates and reset lines are numbered as the bits: 0-31 the first GCR
// register, 32-63 the second, 64 and up the LPGCR's.
#pragma once

#include <array>
#include <functional>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/regs.h"
#include "sim/engine/time.h"

namespace sim {

class Gcr : public Device {
  public:
    // clkctrl bits
    static constexpr uint32_t kSysclkRdy = 1u << 13;
    static constexpr uint32_t kErtcoEn = 1u << 17, kIsoEn = 1u << 18, kIpoEn = 1u << 19, kIbroEn = 1u << 20;
    static constexpr uint32_t kErtcoRdy = 1u << 25, kIsoRdy = 1u << 26, kIpoRdy = 1u << 27, kIbroRdy = 1u << 28,
                              kInroRdy = 1u << 29;
    enum class Reg { Sysctrl, Rst0, Clkctrl, Pm, Pclkdiv, Pclkdis0, Rst1, Pclkdis1 };
    static constexpr unsigned kLines = 96;

    explicit Gcr(Scheduler &sched);
    std::string name() const override { return "GCR"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    const char *reg_name(uint32_t addr) const override { return regs_.name_at(addr - base()); }
    std::vector<RegisterSet> register_sets() const override { return {{regs_.defs()}}; }
    bool has_register(uint32_t addr, bool) const override { return regs_.at(addr - base()).has_value(); }
    // Registers, gates and clocks as at power-on (the test hook's blocked
    // ready bits stay).
    void reset() override;

    // ---- clocks ----
    Clock sys{"SYS_CLK", 60000000};
    DividedClock pclk{"PCLK", sys, 2};
    Clock iso{"ISO", 60000000}, ipo{"IPO", 100000000}, ibro{"IBRO", 7372800}, ertco{"ERTCO", 32768},
        inro{"INRO", 30000}, ebo{"EBO", 75000000};
    Clock sysosc_half{"SYSOSC/2", 60000000 / 2}; // the selected oscillator, halved, before the divider
    Clock cnn_clk{"CNN_CLK", 60000000 / 2 / 2};

    // ---- gates and resets ----
    bool clock_on(unsigned bit) const { return !(pclkdis_[bit / 32] >> (bit % 32) & 1); }
    const bool *clock_flag(unsigned bit) const { return &on_[bit]; }
    // Reset line n drives this hook when pulsed.
    void on_reset(unsigned bit, std::function<void()> fn) { reset_hooks_[bit] = std::move(fn); }
    uint64_t core_hz() const { return sys.hz(); }
    uint32_t clkctrl() const { return regs_[Reg::Clkctrl]; }
    uint32_t pclkdiv() const { return regs_[Reg::Pclkdiv]; }
    // Test hook: a ready bit of clkctrl (oscillator or SYSCLK_RDY) that never comes.
    void never_ready(uint32_t ready_bits)
    {
        blocked_ |= ready_bits;
        regs_[Reg::Clkctrl] &= ~ready_bits;
    }

    // The bank of reset and gate bits n (0, 1: GCR; 2: LPGCR).
    uint32_t rst(int n) const { return rst_[n]; }
    uint32_t pclkdis(int n) const { return pclkdis_[n]; }
    void write_rst(int n, uint32_t value);
    void write_pclkdis(int n, uint32_t value);

  private:
    struct Source {
        Clock *clock = nullptr;
        uint32_t ready = 0;
    };
    Source selected(uint32_t clkctrl);
    void write_clkctrl(uint32_t value);
    void start_switch();
    void update_cnn_clock();
    Time core_cycles(uint64_t n) const { return cycles_to_ps(n, sys.hz()); }

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    RegisterFile<Reg> regs_;
    std::array<uint32_t, 3> rst_{};     // rst0, rst1, LPGCR rst
    std::array<uint32_t, 3> pclkdis_{}; // pclkdis0, pclkdis1, LPGCR pclkdis
    std::array<bool, kLines> on_{};
    std::array<std::function<void()>, kLines> reset_hooks_;
    uint32_t blocked_ = 0;
    Scheduler::EventId switch_event_ = 0;
};

// The low-power half of the clock and reset control: its reset and gate bits.
enum class LpGcrReg { Rst, Pclkdis };
class LpGcr : public RegisterBlock<LpGcrReg> {
  public:
    explicit LpGcr(Gcr &gcr);

  protected:
    uint32_t read(LpGcrReg r) override { return r == LpGcrReg::Rst ? gcr_.rst(2) : gcr_.pclkdis(2); }
    void write(LpGcrReg r, uint32_t value) override;

  private:
    Gcr &gcr_;
};

enum class IccReg { Info, Sz, Ctrl, Invalidate };
class Icc : public RegisterBlock<IccReg> {
  public:
    Icc(Scheduler &sched, const Clock &core);
    uint32_t size() const override { return 0x800; }
    void reset() override
    {
        events_.cancel_all();
        regs_.reset();
    }
    bool enabled() const { return regs_[IccReg::Ctrl] & 1; }
    unsigned invalidations() const { return invalidations_; }

  protected:
    uint32_t read(IccReg r) override;
    void write(IccReg r, uint32_t value) override;

  private:
    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    const Clock &core_;
    RegisterFile<IccReg> regs_;
    unsigned invalidations_ = 0;
};

enum class SimoReg { VregoC };
class Simo : public PlainRegisterBlock<SimoReg> {
  public:
    Simo();
    uint32_t vrego_c() const { return value(SimoReg::VregoC); }
};

} // namespace sim
