// The parallel camera interface (0x4000E000).
#pragma once

#include "sim/bus.h"
#include "sim/time.h"

namespace sim {

class Board;

// Holds only a reference to the board, so the board must outlive it; no register values are kept
// between accesses.
class Pcif : public Device {
  public:
    explicit Pcif(Board &b);
    std::string name() const override;
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void reset();

  private:
    Board &board_;
};

} // namespace sim
