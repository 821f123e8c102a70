/*
 * Binds the sensor object to a board, which must outlive it.
 */
#include "sim/ov7692.h"

#include "sim/board.h"

namespace sim {

Ov7692::Ov7692(Board &b) : board_(b) {}

} // namespace sim
