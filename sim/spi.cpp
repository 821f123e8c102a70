/*
 * Hands each register access to unknown() with its address; index_ only picks the name, 0 giving
 * SPI1.
 */
#include "sim/spi.h"

#include "sim/board.h"

namespace sim {

Spi::Spi(Board &b, int index) : board_(b), index_(index) { reset(); }
std::string Spi::name() const { return index_ == 0 ? "SPI1" : "SPI0"; }
void Spi::reset() {}
uint32_t Spi::read32(uint32_t addr) { unknown(addr, "read"); }
void Spi::write32(uint32_t addr, uint32_t) { unknown(addr, "write"); }

} // namespace sim
