// The OV7692's register file: 256 byte registers with their reset values
// (the product and manufacturer id registers are read-only). Writing bit 7
// of register 0x12 is a soft reset: every register returns to its reset
// value at once and the bit reads back 1 for reset_time (2 ms), then 0.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "sim/engine/time.h"

namespace sim {

class Ov7692Regs {
  public:
    static constexpr uint8_t kClkrc = 0x11, kCom12 = 0x12, kReg0C = 0x0C, kReg0E = 0x0E, kReg82 = 0x82;
    static constexpr uint8_t kWindowW = 0xC8, kWindowH = 0xCA, kOutW = 0xCC, kOutH = 0xCE; // 16 bits, high byte first

    explicit Ov7692Regs(Scheduler &sched);
    uint8_t read(uint8_t r) const;
    void write(uint8_t r, uint8_t v);
    // A 16-bit value in two registers, high byte first.
    int wide(uint8_t r) const { return regs_[r] << 8 | regs_[r + 1]; }
    bool resetting() const { return resetting_; }
    // Power-on: the reset values, no soft reset under way.
    void reset()
    {
        set_defaults();
        resetting_ = false;
        events_.cancel_all();
    }
    void set_reset_time(Time t) { reset_time_ = t; }

    struct Write {
        uint8_t reg, value;
        bool operator==(const Write &) const = default;
    };
    // Every write as it came, read-only registers included.
    const std::vector<Write> &writes() const { return writes_; }
    void clear_writes() { writes_.clear(); }

  private:
    void set_defaults();

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    std::array<uint8_t, 256> regs_{};
    Time reset_time_ = 2 * kPsPerMs;
    bool resetting_ = false;
    std::vector<Write> writes_;
};

} // namespace sim
