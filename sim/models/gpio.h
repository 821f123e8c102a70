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
#include <string>
#include <string_view>
#include <vector>

#include "sim/engine/bus.h"
#include "sim/engine/irq.h"
#include "sim/engine/regs.h"

namespace sim {

// A pin's function as EN0..EN3 select it (None: a combination that names
// none), and the supply its pad runs at (VSSEL).
enum class PinFunc : uint8_t { Gpio, Alt1, Alt2, Alt3, Alt4, None };
enum class Supply : uint8_t { Vddio, Vddioh, Either };
const char *func_name(PinFunc f);
const char *supply_name(Supply s);

// A wire of the board on a pin of the chip: the signal it carries, and how
// the pin must be set for the signal to cross the pad: the function that
// connects the pin to the block, and the supply the net's levels need
// (Either: the part on the other end reads both).
struct PinNet {
    std::string_view signal; // "UART0 TX"
    unsigned port, pin;
    PinFunc func;
    Supply supply;
};

// A model's warning about a set-up the chip accepts but the board cannot
// work with (a signal on a pin not routed to it, a console rate the
// terminal cannot read): said once, on the run's log, or to `sink` while a
// test listens.
class Warning {
  public:
    void once(const std::string &text);
    bool given() const { return given_; }
    static inline std::function<void(const std::string &)> sink;

  private:
    bool given_ = false;
};

class GpioPort;

// A block's signal on its board net. It crosses the pin only while the pin
// is in the net's function and on its supply; a block built without one (a
// block alone in a test) has its signals reach the outside as they are.
class SignalPin {
  public:
    SignalPin() = default;
    SignalPin(GpioPort &port, const PinNet &net) : port_(&port), net_(net) {}
    GpioPort *port() const { return port_; }
    const PinNet &net() const { return net_; }
    // Whether the pin carries the signal now (worked out again only after
    // the port's pin set-up changed).
    bool routed() const;
    // routed(); the first time it is not, a warning naming the signal, the
    // pin, how it is set and what the board therefore misses.
    bool check(const char *consequence);

  private:
    GpioPort *port_ = nullptr;
    PinNet net_{};
    Warning warning_;
    mutable uint64_t setup_seen_ = UINT64_MAX; // the port's set-up the answer is for
    mutable bool routed_ = false;
};

class GpioPort : public Device {
  public:
    // Registers in their plain, set and clear forms (the set and clear forms
    // only take writes).
    enum class Reg {
        En0,
        En0Set,
        En0Clr,
        Outen,
        OutenSet,
        OutenClr,
        Out,
        OutSet,
        OutClr,
        In,
        Intmode,
        Intpol,
        Inen,
        Inten,
        IntenSet,
        IntenClr,
        Intfl,
        IntflClr,
        Wken,
        WkenSet,
        WkenClr,
        Dualedge,
        Padctrl0,
        Padctrl1,
        En1,
        En1Set,
        En1Clr,
        En2,
        En2Set,
        En2Clr,
        En3,
        En3Set,
        En3Clr,
        Hysen,
        Srsel,
        Ds0,
        Ds1,
        Ps,
        Vssel
    };
    GpioPort(int index, IrqLine irq);
    std::string name() const override { return "GPIO" + std::to_string(index_); }
    int index() const { return index_; }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    const char *reg_name(uint32_t addr) const override { return regs_.name_at(addr - base()); }
    std::vector<RegisterSet> register_sets() const override { return {{regs_.defs()}}; }
    bool has_register(uint32_t addr, bool write) const override;
    void reset() override;

    // The outside world.
    void drive(unsigned pin, bool level)
    {
        ext_drive_ |= 1u << pin;
        ext_level_ = (ext_level_ & ~(1u << pin)) | (uint32_t(level) << pin);
        levels_changed();
    }
    void release(unsigned pin)
    {
        ext_drive_ &= ~(1u << pin);
        levels_changed();
    }
    // A resistor on the board that pulls the pin high when nothing drives it
    // (the SCCB lines' pull-ups).
    void board_pull_up(unsigned pin, bool on)
    {
        ext_pull_up_ = (ext_pull_up_ & ~(1u << pin)) | (uint32_t(on) << pin);
        levels_changed();
    }
    bool level(unsigned pin) const { return levels() >> pin & 1; }
    bool is_output(unsigned pin) const { return gpio_output() >> pin & 1; }
    // How the pin is set: its function and its pad's supply.
    PinFunc function(unsigned pin) const;
    Supply supply(unsigned pin) const { return (regs_[Reg::Vssel] >> pin & 1) ? Supply::Vddioh : Supply::Vddio; }
    bool carries(const PinNet &net) const
    {
        return function(net.pin) == net.func && (net.supply == Supply::Either || supply(net.pin) == net.supply);
    }
    // A net the port itself drives (a bus the firmware bit-bangs): the
    // port's output reaches it only while the pin carries it.
    void add_net(const PinNet &net)
    {
        nets_.emplace_back(*this, net);
        update_routes();
    }
    // Outside parts that watch pins are told after every write that may have
    // changed a level (they read level() then).
    std::vector<std::function<void()>> watchers;
    // The levels of all pins after anything that may have changed one (a
    // trace of the wires); unset, it costs one test.
    std::function<void(uint32_t levels)> on_levels;
    // Interrupt flags raised by pin activity (a test stands in for the edge detector).
    void raise_flags(uint32_t mask);
    // The register at a byte offset; false for an offset with no readable register.
    bool reg(uint32_t offset, uint32_t *value) const;

  private:
    friend class SignalPin;
    uint32_t value(Reg r) const;
    void update_irq() { irq_.set(regs_[Reg::Intfl] & regs_[Reg::Inten]); }
    uint32_t gpio_output() const
    {
        return regs_[Reg::Outen] & regs_[Reg::En0] & ~regs_[Reg::En1] & ~regs_[Reg::En2] & ~regs_[Reg::En3] &
               ~unrouted_;
    }
    // The net pins that do not carry their net, kept after every change of the pins' set-up.
    void update_routes();
    void check_nets();
    uint32_t levels() const;
    void levels_changed()
    {
        if (on_levels) on_levels(levels());
    }

    int index_;
    IrqLine irq_;
    RegisterFile<Reg> regs_;
    uint32_t ext_drive_ = 0, ext_level_ = 0, ext_pull_up_ = 0;
    std::vector<SignalPin> nets_;
    uint32_t unrouted_ = 0;
    uint64_t setups_ = 0; // changes of the pin set-up so far
};

enum class Gpio3Reg { Ds0, Ds1 };
class Gpio3Block : public RegisterBlock<Gpio3Reg> {
  public:
    Gpio3Block();
    void reset() override { ds0 = ds1 = 0; }
    uint32_t ds0 = 0, ds1 = 0;

  protected:
    uint32_t read(Gpio3Reg r) override { return r == Gpio3Reg::Ds0 ? ds0 : ds1; }
    void write(Gpio3Reg r, uint32_t value) override { (r == Gpio3Reg::Ds0 ? ds0 : ds1) = value & 3; }
};

enum class McrReg { Outen, Gpio3Ctrl };
class Mcr : public RegisterBlock<McrReg> {
  public:
    Mcr();
    // External level on P3.0 / P3.1 (seen in the IN bits).
    void drive_p3(unsigned pin, bool level) { p3_level_[pin] = level; }
    uint32_t gpio3_ctrl() const { return gpio3_ctrl_; }
    uint32_t outen() const { return outen_; }
    void reset() override { outen_ = gpio3_ctrl_ = 0; }

  protected:
    uint32_t read(McrReg r) override;
    void write(McrReg r, uint32_t value) override;

  private:
    uint32_t outen_ = 0, gpio3_ctrl_ = 0;
    std::array<bool, 2> p3_level_{};
};

enum class PwrSeqReg { Lpwkst3 };
class PwrSeq : public RegisterBlock<PwrSeqReg> {
  public:
    PwrSeq();
    void reset() override { lpwkst3 = 0; }
    uint32_t lpwkst3 = 0;

  protected:
    uint32_t read(PwrSeqReg) override { return lpwkst3; }
    void write(PwrSeqReg, uint32_t value) override { lpwkst3 &= ~value; }
};

} // namespace sim
