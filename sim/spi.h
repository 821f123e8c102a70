// SPI ports SPI1 (0x40046000) and SPI0 (0x400BE000) as bus masters.
#pragma once

#include "sim/bus.h"
#include "sim/time.h"

namespace sim {

class Board;

class Spi : public Device {
  public:
    Spi(Board &b, int index);
    std::string name() const override;
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void reset();

  private:
    Board &board_;
    int index_;
};

} // namespace sim
