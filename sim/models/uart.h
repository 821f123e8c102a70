// UART with 8-byte transmit and receive FIFOs. Characters leave at the
// programmed baud rate (10 bit times each: start, 8 data, stop, plus parity
// and a second stop bit when enabled); what leaves goes to the board's console
// sink exactly as sent. Input typed by the outside world enters the receive
// FIFO one character time apart, and waits while the FIFO is full (the host
// side of the virtual cable holds it back rather than overrunning).
#pragma once

#include <deque>
#include <string>

#include <functional>

#include "sim/engine/bus.h"
#include "sim/engine/clock.h"
#include "sim/engine/regs.h"
#include "sim/engine/time.h"

namespace sim {

class Uart : public Device {
  public:
    enum class Reg { Ctrl, Status, IntEn, IntFl, Clkdiv, Osr, Txpeek, Pnr, Fifo, Dma, Wken, Wkfl };
    // The baud clock's sources, as CTRL's BCLKSRC selects them: the
    // peripheral clock, an external clock (none on this board), IBRO, and
    // ERTCO doubled by the UART's FDM mode.
    struct Clocks {
        const Clock &pclk, &ibro, &ertco;
    };
    Uart(int index, Scheduler &sched, Clocks clocks);
    std::string name() const override { return "UART" + std::to_string(index_); }
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    const char *reg_name(uint32_t addr) const override;
    void reset() override;

    // Every character that leaves on the TX line, as it completes.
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
    const std::string &transmitted() const { return tx_log_; }
    void clear_transmitted() { tx_log_.clear(); }
    size_t rx_level() const { return rx_.size(); }
    // Baud rate the registers give now, 0 when the baud clock is off.
    uint64_t baud() const;
    uint32_t ctrl() const { return ctrl_; }
    uint32_t clkdiv() const { return clkdiv_; }
    uint32_t osr() const { return osr_; }

  private:
    void write_ctrl(uint32_t value);
    Time char_time() const;
    void wire(bool rx, uint8_t c) const;
    void start_tx();
    void schedule_rx();
    uint32_t status() const;

    int index_;
    Scheduler &sched_;
    Clocks clocks_;
    uint32_t ctrl_ = 0, int_en_ = 0, int_fl_ = 0, clkdiv_ = 0, osr_ = 0, pnr_ = 0, dma_ = 0, wken_ = 0, wkfl_ = 0;
    std::deque<uint8_t> tx_, rx_;
    bool shifting_ = false;
    std::deque<uint8_t> wire_in_;
    bool rx_scheduled_ = false;
    std::string tx_log_;
};

} // namespace sim
