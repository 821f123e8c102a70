// The DMA controller (0x40028000): four channels.
#pragma once

#include "sim/bus.h"
#include "sim/time.h"

namespace sim {

class Board;

class Dma : public Device {
  public:
    explicit Dma(Board &b);
    std::string name() const override;
    uint32_t read32(uint32_t addr) override;
    void write32(uint32_t addr, uint32_t value) override;
    void reset();

  private:
    Board &board_;
};

} // namespace sim
