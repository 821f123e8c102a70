/*
 * Routes every register read and write, with its address, to unknown(); reset() has nothing to
 * clear.
 */
#include "sim/pcif.h"

#include "sim/board.h"

namespace sim {

Pcif::Pcif(Board &b) : board_(b) { reset(); }
std::string Pcif::name() const { return "PCIF"; }
void Pcif::reset() {}
uint32_t Pcif::read32(uint32_t addr) { unknown(addr, "read"); }
void Pcif::write32(uint32_t addr, uint32_t) { unknown(addr, "write"); }

} // namespace sim
