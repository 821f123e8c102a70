// The SSD2119 TFT controller and its 320x240 panel, on SPI0 slave select 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class Board;

class Ssd2119 {
  public:
    explicit Ssd2119(Board &b);
    static constexpr int kWidth = 320, kHeight = 240;

  private:
    Board &board_;
};

} // namespace sim
