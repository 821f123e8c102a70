/*
 * Stores the board reference, which must outlive the panel object.
 */
#include "sim/ssd2119.h"

#include "sim/board.h"

namespace sim {

Ssd2119::Ssd2119(Board &b) : board_(b) {}

} // namespace sim
