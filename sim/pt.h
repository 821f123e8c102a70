// The pulse-train generator: global block 0x4003C000, PT0..PT3 at 0x4003C020 + n x 0x20.
#pragma once

#include "sim/bus.h"
#include "sim/time.h"

namespace sim {

class Board;

class PulseTrain : public Device {
  public:
    explicit PulseTrain(Board &b);
    std::string name() const override;
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void reset();

  private:
    Board &board_;
};

} // namespace sim
