// Global and low-power clock/reset control (GCR at 0x40000000, LPGCR at
// 0x40080000), the instruction cache controller and the SIMO regulator.
//
// Oscillators become ready a start-up time after their enable bit is set; a
// change of SYSCLK_SEL clears SYSCLK_RDY until the new source runs the core.
// A reset bit written as 1 reads 1 until the peripheral's reset is over.
// Peripheral clocks start gated off (all pclkdis bits 1).
#pragma once

#include <array>
#include <functional>

#include "sim/engine/bus.h"
#include "sim/engine/time.h"

namespace sim {

class Board;

class Gcr : public Device {
  public:
    static constexpr uint32_t kBase = 0x40000000;
    static constexpr uint32_t kLpBase = 0x40080000;
    // clkctrl bits
    static constexpr uint32_t kSysclkRdy = 1u << 13;
    static constexpr uint32_t kErtcoEn = 1u << 17, kIsoEn = 1u << 18, kIpoEn = 1u << 19, kIbroEn = 1u << 20;
    static constexpr uint32_t kErtcoRdy = 1u << 25, kIsoRdy = 1u << 26, kIpoRdy = 1u << 27, kIbroRdy = 1u << 28,
                              kInroRdy = 1u << 29;

    explicit Gcr(Board &b);
    std::string name() const override { return "GCR"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

    // Is the clock of peripheral bit n (0..95, numbered as the gates) running?
    bool clock_on(unsigned bit) const { return !(pclkdis_[bit / 32] >> (bit % 32) & 1); }
    const bool *clock_flag(unsigned bit) const { return &on_[bit]; }
    // Reset line n (same numbering) drives this hook when pulsed.
    void on_reset(unsigned bit, std::function<void()> fn) { reset_hooks_[bit] = std::move(fn); }
    uint64_t core_hz() const { return core_hz_; }
    uint32_t clkctrl() const { return clkctrl_; }
    uint32_t pclkdiv() const { return pclkdiv_; }
    // Test hook: a ready bit of clkctrl (oscillator or SYSCLK_RDY) that never comes.
    void never_ready(uint32_t ready_bits) { blocked_ |= ready_bits; clkctrl_ &= ~ready_bits; }

  private:
    void write_clkctrl(uint32_t value);
    void start_switch();
    uint64_t source_hz(uint32_t clkctrl) const;
    void update_flags();

    Board &board_;
    uint32_t clkctrl_;
    uint32_t sysctrl_ = 0, pm_ = 0, pclkdiv_ = 0;
    std::array<uint32_t, 3> rst_{};     // rst0, rst1, LPGCR rst
    std::array<uint32_t, 3> pclkdis_{}; // pclkdis0, pclkdis1, LPGCR pclkdis
    std::array<bool, 96> on_{};
    std::array<std::function<void()>, 96> reset_hooks_;
    uint32_t blocked_ = 0;
    uint64_t core_hz_ = 60000000;
    Scheduler::EventId switch_event_ = 0;
};

class Icc : public Device {
  public:
    static constexpr uint32_t kBase = 0x4002A000;
    explicit Icc(Board &b) : board_(b) {}
    std::string name() const override { return "ICC0"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    bool enabled() const { return ctrl_ & 1; }
    unsigned invalidations() const { return invalidations_; }

  private:
    Board &board_;
    uint32_t ctrl_ = 1u << 16; // ready, disabled
    unsigned invalidations_ = 0;
};

class Simo : public Device {
  public:
    static constexpr uint32_t kBase = 0x40004400;
    std::string name() const override { return "SIMO"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    uint32_t vrego_c() const { return vrego_c_; }

  private:
    uint32_t vrego_c_ = 0x32;
};

} // namespace sim
