// The register-access log (--trace-io): one line per register access the
// firmware makes, in order, as
//
//     TIME_MS  r|w BITS  BLOCK.REGISTER  VALUE  PC
//
// with the virtual time in milliseconds (to the nanosecond), the block's and
// the register's names as the models know them (BLOCK+0xOFFSET for a register
// without a name), the value read or written, and where the firmware was:
// on the chip image the instruction's address and function, on the host
// build "-" (the firmware runs as host code there). Nothing is installed
// unless a log is asked for, so a run without one is as fast as before.
//
// A filter (--trace-only) keeps the accesses to some blocks, registers or
// address ranges, and a time window (--from, --to) those within it.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "sim/engine/time.h"
#include "sim/machine/board.h"

namespace sim {

// What a trace holds of the run's virtual time: from `from` to `to`.
struct TraceWindow {
    Time from = 0, to = kNever;
    bool holds(Time t) const { return t >= from && t <= to; }
};

// The accesses a log keeps: a comma-separated list of blocks as the memory
// map names them (UART0), registers (SPI0.CTRL0) and addresses or address
// ranges (0x40042000, 0x40042000-0x400420FF), any case; an item after '-'
// is left out (-SPI0: all but SPI0; CNN,-CNN.FIFO_DATA). Empty: every access.
class IoFilter {
  public:
    // Parses `list` against the blocks of `board`; false with *error set
    // when an item names nothing.
    bool parse(Board &board, const std::string &list, std::string *error);
    bool keeps(uint32_t addr) const;
    bool empty() const { return items_.empty(); }

  private:
    struct Item {
        uint32_t lo, hi;
        const Device *block = nullptr; // with reg: the register of that name in [lo, hi]
        std::string reg;
        bool leave_out = false;
        bool matches(uint32_t addr) const;
    };
    std::vector<Item> items_;
    bool some_kept_ = false; // an item that keeps (else: all but what is left out)
};

class IoTrace {
  public:
    // Opens `path` for writing; false with *error set when it cannot.
    bool open(const std::string &path, std::string *error);
    // Logs the register accesses of `board` from now on that the filter
    // keeps, within the window.
    void attach(Board &board, IoFilter filter = {}, TraceWindow window = {});
    // Writes out what is buffered (call before the process ends).
    void flush();

  private:
    void line(Board &board, uint32_t addr, uint32_t value, bool read, unsigned bytes);

    FILE *file_ = nullptr;
    IoFilter filter_;
    TraceWindow window_;
};

} // namespace sim
