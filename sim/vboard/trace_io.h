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
#pragma once

#include <cstdio>
#include <string>

#include "sim/machine/board.h"

namespace sim {

class IoTrace {
  public:
    // Opens `path` for writing; false with *error set when it cannot.
    bool open(const std::string &path, std::string *error);
    // Logs every register access of `board` from now on.
    void attach(Board &board);
    // Writes out what is buffered (call before the process ends).
    void flush();

  private:
    void line(Board &board, uint32_t addr, uint32_t value, bool read, unsigned bytes);

    FILE *file_ = nullptr;
};

} // namespace sim
