// The board as the host-built firmware runs on it: its memory is the
// process's (host_memory on the bus), exceptions are taken by calling the
// handler functions the vector table names, and flash holds the firmware's
// vector table at 0x10000000 as the chip's would.
#pragma once

#include "sim/machine/board.h"

namespace sim {

class HostBoard : public Board {
  public:
    explicit HostBoard(BoardOptions opt = {});

  private:
    void call_handler(unsigned vector);
};

} // namespace sim
