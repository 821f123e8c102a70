/*
 * Passes each register access to unknown() with its address, dropping written values; reset() has
 * no state to clear.
 */
#include "sim/pt.h"

#include "sim/board.h"

namespace sim {

PulseTrain::PulseTrain(Board &b) : board_(b) { reset(); }
std::string PulseTrain::name() const { return "PT"; }
void PulseTrain::reset() {}
uint32_t PulseTrain::read32(uint32_t addr) { unknown(addr, "read"); }
void PulseTrain::write32(uint32_t addr, uint32_t) { unknown(addr, "write"); }

} // namespace sim
