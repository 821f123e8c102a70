// GPIO ports 0..2, port 3 (its two pins live in the misc-control block, its
// flags in the power sequencer, its drive-strength bits in a small block of
// its own), and the outside world of the pins: what external parts drive.
//
// A pin's level: driven by the port when it is an output in the GPIO
// function (en0..en3 = 1,0,0,0 and outen set), else by an external part when
// one drives it (a button pulls to ground), else by the pad's pull resistor,
// else it floats and reads 0. The `in` register shows the level of pins
// whose input buffer (inen) is on.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "sim/engine/bus.h"

namespace sim {

class Board;

class GpioPort : public Device {
  public:
    GpioPort(Board &b, int index, uint32_t base);
    std::string name() const override { return "GPIO" + std::to_string(index_); }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void reset();

    // The outside world.
    void drive(unsigned pin, bool level) { ext_drive_ |= 1u << pin; ext_level_ = (ext_level_ & ~(1u << pin)) | (uint32_t(level) << pin); }
    void release(unsigned pin) { ext_drive_ &= ~(1u << pin); }
    // A resistor on the board that pulls the pin high when nothing drives it
    // (the SCCB lines' pull-ups).
    void board_pull_up(unsigned pin, bool on) { ext_pull_up_ = (ext_pull_up_ & ~(1u << pin)) | (uint32_t(on) << pin); }
    bool level(unsigned pin) const { return levels() >> pin & 1; }
    bool is_output(unsigned pin) const { return gpio_output() >> pin & 1; }
    // Outside parts that watch pins are told after every write that may have
    // changed a level (they read level() then).
    std::vector<std::function<void()>> watchers;

    // Interrupt flags raised by pin activity (a test stands in for the edge detector).
    void raise_flags(uint32_t mask);

    // The register at a byte offset; false for an offset with no register.
    bool reg(uint32_t offset, uint32_t *value) const;

  private:
    void write_reg(uint32_t offset, uint32_t value);
    uint32_t gpio_output() const { return outen_ & en_[0] & ~en_[1] & ~en_[2] & ~en_[3]; }
    uint32_t levels() const;

    Board &board_;
    int index_;
    uint32_t base_;
    std::array<uint32_t, 4> en_{};
    uint32_t outen_ = 0, out_ = 0, inen_ = 0, intmode_ = 0, intpol_ = 0, inten_ = 0, intfl_ = 0, wken_ = 0,
             dualedge_ = 0, padctrl0_ = 0, padctrl1_ = 0, hysen_ = 0, srsel_ = 0, ds0_ = 0, ds1_ = 0, ps_ = 0,
             vssel_ = 0;
    uint32_t ext_drive_ = 0, ext_level_ = 0, ext_pull_up_ = 0;
};

// Port 3's drive-strength block at 0x40080600 (its other controls are in MCR).
class Gpio3Block : public Device {
  public:
    static constexpr uint32_t kBase = 0x40080600;
    std::string name() const override { return "GPIO3"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    uint32_t ds0 = 0, ds1 = 0;
};

class Mcr : public Device {
  public:
    static constexpr uint32_t kBase = 0x40006C00;
    std::string name() const override { return "MCR"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    // External level on P3.0 / P3.1 (seen in the IN bits).
    void drive_p3(unsigned pin, bool level) { p3_level_[pin] = level; }
    uint32_t gpio3_ctrl() const { return gpio3_ctrl_; }
    uint32_t outen() const { return outen_; }

  private:
    uint32_t outen_ = 0, gpio3_ctrl_ = 0;
    std::array<bool, 2> p3_level_{};
};

class PwrSeq : public Device {
  public:
    static constexpr uint32_t kBase = 0x40006800;
    std::string name() const override { return "PWRSEQ"; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    uint32_t lpwkst3 = 0;
};

} // namespace sim
