// The board's blocks as a CMSIS-SVD file (--svd), the register description
// debuggers show peripherals from (VS Code's cortex-debug, IDEs): one
// peripheral per row of the memory map, with its base, the address ranges
// its model answers and its interrupt lines, and the registers of its
// model's tables with their offsets, sizes, access, reset values and fields.
#pragma once

#include <string>

namespace sim {

class Board;

// The description of `board`'s blocks (a fresh board: its models give the
// register tables, the memory map the rest).
std::string svd_description(Board &board);

} // namespace sim
