// The OV7692 camera sensor: SCCB on P0.30 (SCL) / P0.31 (SDA), pixels to the
// camera interface.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

class Board;

class Ov7692 {
  public:
    explicit Ov7692(Board &b);

  private:
    Board &board_;
};

} // namespace sim
