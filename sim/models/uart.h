// UART with 8-byte transmit and receive FIFOs. Characters leave at the
// programmed baud rate (10 bit times each: start, 8 data, stop, plus parity
// and a second stop bit when enabled). Input typed by the outside world
// enters the receive FIFO one character time apart, and waits while the
// FIFO is full (the host side of the virtual cable holds it back rather than
// overrunning).
//
// A UART built alone hands what it sends to on_tx exactly as sent. On the
// board the console UART has its lines on pins and a terminal at the far
// end (115200 baud, 8N1): a character crosses only while its pin is routed
// to the UART (else the terminal sees an idle line, and what it types is
// lost), and when the UART's bit rate is more than 2 % off the terminal's,
// or its frame is not 8N1, each side gets what its receiver samples of the
// other's waveform (LineSampler), with a warning that names the rate.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/regs.h"
#include "sim/engine/jitter.h"
#include "sim/engine/time.h"
#include "sim/models/gpio.h"

namespace sim {

// A character frame on a serial line.
struct SerialFrame {
    uint64_t baud = 0;
    unsigned data_bits = 8;
    bool parity = false, odd = false, parity_of_zeros = false;
    unsigned stop_bits = 1;
    unsigned bits() const { return 1 + data_bits + (parity ? 1 : 0) + stop_bits; }
    // The line's levels for a character, bit 0 (the start bit) first.
    uint32_t levels(uint8_t c) const;
    bool parity_bit(uint32_t data) const;
    bool operator==(const SerialFrame &) const = default;
};

// A receiver on a line: characters go on the line in the sender's frame,
// and come out as the receiver samples them in its own. It finds a start
// bit by its falling edge and samples each bit at its centre; a bit must
// hold from 0.316 to 0.304 of its bit time around the centre (what makes it
// tolerate +-2 % over a 10-bit frame: by the stop bit the error adds up to
// the rest of the bit), else, or on a bad parity or stop bit, the character
// comes out flagged (a Linux terminal reads it as NUL).
class LineSampler {
  public:
    struct Char {
        uint8_t value;
        bool error;
    };
    // A character from `start` on, `count` bits of `bit_ps` each (bit 0
    // first); the line idles high outside characters.
    void send(double start, double bit_ps, uint32_t levels, unsigned count);
    // The characters whose frames have been sampled by `known` (the line is
    // known up to then), in the receiver's frame `rx`.
    std::vector<Char> take(double known, const SerialFrame &rx);

  private:
    bool level_at(double t) const;
    bool steady(double from, double to) const;
    std::vector<std::pair<double, bool>> changes_; // the line's level changes, in time order
    bool first_level_ = true;                      // before the first change
    double hunt_ = 0;                              // the receiver looks for a start bit from here
};

enum class UartReg { Ctrl, Status, IntEn, IntFl, Clkdiv, Osr, Txpeek, Pnr, Fifo, Dma, Wken, Wkfl };

class Uart : public RegisterBlock<UartReg> {
  public:
    using Reg = UartReg;
    // With a seed, the line idles up to one bit time after each character
    // sent (the stop bit stretched, as a transmitter may).
    void set_jitter(const Jitter &j) { jitter_ = j; }
    // The baud clock's sources, as CTRL's BCLKSRC selects them: the
    // peripheral clock, an external clock (none on this board), IBRO, and
    // ERTCO doubled by the UART's FDM mode.
    struct Clocks {
        const Clock &pclk, &ibro, &ertco;
    };
    // The board's wiring of the lines: the pins, and the terminal at the far end.
    struct Line {
        SignalPin tx, rx;
        SerialFrame terminal;
    };
    Uart(int index, Scheduler &sched, Clocks clocks);
    Uart(int index, Scheduler &sched, Clocks clocks, Line line);
    static constexpr SerialFrame kTerminal{115200};
    void reset() override;
    bool read_changes(uint32_t addr) const override { return addr == address(Reg::Fifo); } // pops RX

    // Every character that reaches the far end of the TX line, as it
    // completes (as the terminal reads it, on the board).
    std::function<void(uint8_t)> on_tx;

    // A character as it goes on a line, for a trace of the wires: its start
    // bit begins at `start`; the line's levels bit by bit from the start bit
    // on (bit 0 first: start, data LSB first, parity, stops), `count` bits
    // of one baud period each.
    struct WireChar {
        Time start;
        uint64_t baud;
        uint32_t levels;
        unsigned count;
    };
    // Called when a character begins on TX (rx false) or on RX (rx true).
    std::function<void(bool rx, const WireChar &)> on_wire;

    // The outside world.
    void type(const std::string &bytes);
    // What the UART has sent, as it sent it (whatever reached the pin).
    const std::string &transmitted() const { return tx_log_; }
    void clear_transmitted() { tx_log_.clear(); }
    size_t rx_level() const { return rx_.size(); }
    // Baud rate the registers give now, 0 when the baud clock is off.
    uint64_t baud() const;
    uint32_t ctrl() const { return regs_[Reg::Ctrl]; }
    uint32_t clkdiv() const { return regs_[Reg::Clkdiv]; }
    uint32_t osr() const { return regs_[Reg::Osr]; }
    SerialFrame frame() const;
    // The terminal reads the line as sent: a rate within 2 % of its own and the same frame.
    bool matches_terminal() const;

  protected:
    uint32_t read(Reg r) override;
    uint32_t peek(Reg r) override;
    void write(Reg r, uint32_t value) override;

  private:
    Jitter jitter_;
    void write_ctrl(uint32_t value);
    Time char_time() const;
    void wire(bool rx, Time start, const SerialFrame &f, uint8_t c) const;
    void start_tx();
    void schedule_rx();
    void check_rate();
    template <typename Deliver> void drain(LineSampler &s, const SerialFrame &rx, Deliver deliver);
    uint32_t status() const;

    int index_;
    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    Clocks clocks_;
    RegisterFile<Reg> regs_;
    std::deque<uint8_t> tx_, rx_;
    bool shifting_ = false;
    std::deque<uint8_t> wire_in_;
    bool rx_scheduled_ = false;
    std::string tx_log_;
    Line line_;
    bool terminal_ = false;  // a terminal at the far end (the board's console)
    bool tx_reaches_ = true; // the character on TX crosses its pin
    LineSampler to_term_, from_term_;
    Warning rate_warning_;
};

} // namespace sim
