// The Cortex-M4 core blocks the firmware uses: NVIC (enable and pending
// bits), SCB (VTOR, SCR, CPACR) and SysTick.
#pragma once

#include <array>

#include "sim/engine/bus.h"
#include "sim/engine/time.h"

namespace sim {

class Board;

class Nvic : public Device {
  public:
    static constexpr uint32_t kBase = 0xE000E100;
    static constexpr int kIrqs = 104;
    std::string name() const override { return "NVIC"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

    void set_pending(int irq);
    void clear_pending(int irq);
    bool enabled(int irq) const { return enable_[irq / 32] >> (irq % 32) & 1; }
    bool pending(int irq) const { return pending_[irq / 32] >> (irq % 32) & 1; }
    // Lowest-numbered interrupt that is enabled and pending, -1 if none.
    int next_ready() const;

  private:
    std::array<uint32_t, 8> enable_{};
    std::array<uint32_t, 8> pending_{};
};

class Scb : public Device {
  public:
    static constexpr uint32_t kBase = 0xE000ED00;
    explicit Scb(Board &b) : board_(b) {}
    std::string name() const override { return "SCB"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;

    uint32_t vtor() const { return vtor_; }
    uint32_t scr() const { return scr_; }
    uint32_t cpacr() const { return cpacr_; }
    // Core exceptions that a model made pending (SysTick: vector 15).
    bool systick_pending = false;

  private:
    Board &board_;
    uint32_t vtor_ = 0x10000000;
    uint32_t scr_ = 0;
    uint32_t cpacr_ = 0;
    uint32_t aircr_ = 0;
};

// SysTick counts down at the core clock from LOAD to 0, reloads, and sets
// COUNTFLAG at every wrap; a read of CTRL clears COUNTFLAG.
class SysTick : public Device {
  public:
    static constexpr uint32_t kBase = 0xE000E010;
    explicit SysTick(Board &b) : board_(b) {}
    std::string name() const override { return "SysTick"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    bool steady(uint32_t addr) const override { return addr != kBase + 8; }

    bool running() const { return ctrl_ & 1; }
    // The core clock changed: the next wrap happens at another time.
    void clock_changed() { schedule_wrap(); }

  private:
    uint64_t cycle_now() const;
    uint32_t current_val() const;
    void restart(uint32_t val);
    void schedule_wrap();

    Board &board_;
    uint32_t ctrl_ = 0, load_ = 0;
    uint32_t val_at_start_ = 0;
    uint64_t start_cycle_ = 0; // core cycle at which val_at_start_ held
    bool countflag_ = false;
    Scheduler::EventId wrap_event_ = 0;
};

} // namespace sim
