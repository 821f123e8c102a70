// The pulse-train generator: global block 0x4003C000, PT0..PT3 at
// 0x4003C020 + n x 0x20.
//
// A channel shifts out its pattern (MODE 0: 32 bits, n: n bits) or a square
// wave (MODE 1) at a bit rate of the peripheral clock divided by
// RATE_CONTROL, from the moment its enable bit is set. A finite loop count
// (COUNT repetitions, DELAY bit times between them) ends in virtual time: the
// model then clears the enable bit and sets the channel's stop flag. COUNT 0
// runs until the channel is disabled. A new rate or pattern written while a
// channel runs takes effect at once.
//
// An enable takes effect kEnableClocks peripheral clocks after its write: the
// bit crosses into the generator's clock domain (two flip-flops) and the
// channel loads its first bit on the next clock. Until then the enable bit
// reads 0 (the start routine's read-back loop waits for it) and the output
// is still. A disable takes effect at once.
//
// What the outside world sees is the output at the channel's pin, as a
// clock: its rising edges per second and the rising edges put out so far
// (PT0 on P0.18 is the camera sensor's XCLK). On the board a channel's pulses
// reach its pin only while the pin is routed to it (a channel built without
// a pin, in a test of the block alone, reaches the outside as it is).
#pragma once

#include <array>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/regs.h"
#include "sim/engine/time.h"
#include "sim/models/gpio.h"

namespace sim {

enum class PtReg { Enable, StopIntfl, StopInten, ReadyIntfl, ReadyInten };
enum class PtChReg { RateLength, Train, Loop, Restart };

class PulseTrain : public ChannelBlock<PtReg, PtChReg> {
  public:
    using Reg = PtReg;
    using ChReg = PtChReg;
    static constexpr unsigned kEnableClocks = 3;
    // Bits leave at the peripheral clock; channel n's output on pins[n].
    PulseTrain(Scheduler &sched, const Clock &pclk, std::array<SignalPin, 4> pins = {});
    void reset() override;

    // Rising edges per second on channel ch's pin now (0 while stopped).
    double clock_hz(int ch) const;
    // Rising edges channel ch has put out on its pin since power-on.
    uint64_t edges(int ch) const;
    uint32_t enable() const { return enable_; }
    uint32_t rate_length(int ch) const { return ch_[ch].rate_length; }
    uint32_t train(int ch) const { return ch_[ch].train; }
    uint32_t loop(int ch) const { return ch_[ch].loop; }

  protected:
    uint32_t read(Reg r) override;
    void write(Reg r, uint32_t value) override;
    uint32_t read(int ch, ChReg r) override;
    void write(int ch, ChReg r, uint32_t value) override;

  private:
    static double bit_clocks(uint32_t rate);
    struct Channel {
        uint32_t rate_length = 0, train = 0, loop = 0, restart = 0;
        bool running = false;
        bool at_pin = true;              // its output reaches its pin
        bool cut = false;                // the pin was lost or won back during this run
        Scheduler::EventId starting = 0; // the enable on its way
        Time since = 0;                  // start of the current stretch of output
        double edge_hz = 0;              // rising edges per second in it
        uint64_t edges_before = 0;
        Scheduler::EventId end = 0;
    };
    void start(int ch);
    void stop(int ch);
    void restretch(int ch);
    double bit_hz() const;
    void write_enable(uint32_t value);
    void pins_changed();
    unsigned pattern_bits(const Channel &c) const;
    unsigned rising_edges(const Channel &c) const;

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    const Clock &pclk_;
    std::array<Channel, 4> ch_;
    std::array<SignalPin, 4> pins_;
    uint32_t enable_ = 0, stop_intfl_ = 0, stop_inten_ = 0, ready_intfl_ = 0, ready_inten_ = 0;
};

} // namespace sim
