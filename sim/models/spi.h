// An SPI port as bus master (the board has SPI0 and SPI1).
//
// The transmit FIFO takes characters of NUMBITS bits (16-bit stores to the
// data register). Setting START with the port enabled as master begins a
// transaction of TX_NUM_CHAR characters: the select lines set in SS_ACTIVE are
// asserted, the characters leave one after the other at the serial clock the
// divider gives (input clock / ((LO + HI) << CLKDIV)), each taking NUMBITS
// clocks, and MST_DONE rises when the last one is out. The slave-select lines
// fall again at the end unless SS_CTRL asks to keep them. The slave-select
// set-up and hold times of SSTIME are not modelled. Only the standard
// (single data line) width is modelled; nothing is received.
//
// What leaves goes to the parts attached to the selected lines. Characters
// sent while no line is selected, or on a line where nothing is attached,
// stop the run with a message: on a board they would be lost.
//
// On the board the clock, data and select lines leave through pins: a part
// sees a transaction only when its select pin, SCK and MOSI are routed to
// the port as it starts (else it stays deselected and gets nothing, with a
// warning naming the pin). A port built without pins (a test of the block
// alone) reaches its parts directly.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/regs.h"
#include "sim/engine/jitter.h"
#include "sim/engine/time.h"
#include "sim/models/gpio.h"

namespace sim {

// A part on the bus, behind one slave-select line.
class SpiSlave {
  public:
    virtual ~SpiSlave() = default;
    virtual std::string spi_name() const = 0;
    // The select line became active (true) or inactive (false).
    virtual void spi_select(bool active) = 0;
    // One character of `bits` bits, received while selected.
    virtual void spi_char(uint16_t value, unsigned bits) = 0;
};

enum class SpiReg { Fifo, FifoHi, Ctrl0, Ctrl1, Ctrl2, Sstime, Clkctrl, Dma, Intfl, Inten, Wkfl, Wken, Stat };

class Spi : public RegisterBlock<SpiReg> {
  public:
    using Reg = SpiReg;
    // With a seed, the clock may pause up to one SCK period after a run of
    // characters before the next run starts.
    void set_jitter(const Jitter &j) { jitter_ = j; }
    static constexpr size_t kFifoDepth = 32;
    static constexpr unsigned kSelectLines = 4;

    // The pins the port's lines leave through (unwired: none).
    struct Pins {
        SignalPin sck, mosi;
        std::array<SignalPin, kSelectLines> ss;
    };
    // SPI `number`, shifting from its input clock.
    Spi(int number, Scheduler &sched, const Clock &input, Pins pins = {});
    void write16(uint32_t addr, uint16_t value) override;
    void reset() override;

    void attach(unsigned line, SpiSlave *slave) { slaves_.at(line) = slave; }

    // A completed transaction, for tests and tools: the select lines that
    // took part, the characters in order, and when it ran.
    struct Transaction {
        unsigned select_mask;
        std::vector<uint16_t> chars;
        Time start, end;
    };
    // Recording keeps every transaction from now on (off by default: a long
    // run sends millions).
    void record(bool on)
    {
        recording_ = on;
        recorded_.clear();
    }
    const std::vector<Transaction> &transactions() const { return recorded_; }
    void clear_transactions() { recorded_.clear(); }
    uint64_t transaction_count() const { return transaction_count_; }

    // What goes on the wires, for a trace: the select lines asserted, as
    // they change, and each run of characters as it begins to shift: the
    // serial clock's low and high phases in input clocks, the clock mode
    // and select polarities (CTRL2), the characters (`bits` bits each, sent
    // MSB first).
    struct WireRun {
        Time start;
        uint64_t input_hz, low_clocks, high_clocks;
        uint32_t ctrl2;
        unsigned bits;
        std::vector<uint16_t> chars;
    };
    std::function<void(unsigned selected)> on_select;
    std::function<void(const WireRun &)> on_wire;

    // The register state, as the driver left it.
    uint32_t ctrl0() const { return regs_[Reg::Ctrl0]; }
    uint32_t ctrl1() const { return regs_[Reg::Ctrl1]; }
    uint32_t ctrl2() const { return regs_[Reg::Ctrl2]; }
    uint32_t clkctrl() const { return regs_[Reg::Clkctrl]; }
    uint32_t sstime() const { return regs_[Reg::Sstime]; }
    // Serial clock the registers give now (0 when it cannot run), and the
    // port's input clock.
    uint64_t sck_hz() const;
    uint64_t input_hz() const;
    unsigned char_bits() const;
    bool busy() const { return active_; }

  protected:
    uint32_t read(Reg r) override;
    void write(Reg r, uint32_t value) override;

  private:
    Jitter jitter_;
    void start();
    void shift();
    void finish();
    void select(unsigned mask);
    uint64_t sck_period_clocks() const;

    Scheduler &sched_;
    Events events_{sched_}; // what reset() cancels
    const Clock &input_;
    RegisterFile<Reg> regs_;
    // The transmit FIFO: tx_count_ characters from tx_head_ on, round the ring.
    std::array<uint16_t, kFifoDepth> tx_{};
    unsigned tx_head_ = 0, tx_count_ = 0;
    uint16_t tx_at(unsigned i) const { return tx_[(tx_head_ + i) % kFifoDepth]; }
    std::array<SpiSlave *, kSelectLines> slaves_{};

    bool active_ = false;   // a transaction is running
    bool shifting_ = false; // characters are on the wire (an event is due)
    unsigned remaining_ = 0;
    unsigned selected_ = 0; // select lines asserted now
    unsigned reach_ = 0;    // select lines whose parts the transaction reaches
    unsigned seen_ = 0;     // select lines the parts see asserted
    Pins pins_;
    Scheduler::EventId event_ = 0;
    Transaction current_{};

    bool recording_ = false;
    std::vector<Transaction> recorded_;
    uint64_t transaction_count_ = 0;
};

} // namespace sim
